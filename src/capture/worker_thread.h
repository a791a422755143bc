// Base of an object that owns one background thread. A derived class supplies
// the work (Run) and may supply per-thread set-up (Init); the owner starts the
// thread with Start, asks it to end with RequestStop and waits for it with Join.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace tv {

class WorkerThread {
  public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Stops and joins a thread still running. A derived class whose Run uses
    // its own members must stop the thread in its own destructor first.
    virtual ~WorkerThread();

    // Starts the thread running WorkerThreadProc(this); call once. Returns the
    // thread (also kept in m_pThread), or null when it could not be started.
    virtual std::thread* Start();
    // Runs first on the new thread; false skips Run.
    virtual bool Init() { return true; }
    // The thread's work; polls m_bStop between units of work.
    virtual std::uint32_t Run() { return 0; }

    // Sets m_bStop and wakes the worker if it is waiting (WakeForStop). Safe
    // from any thread, any number of times.
    void RequestStop();
    // Waits for the thread to end; no-op when it was never started or already
    // joined. Must not be called from the worker itself.
    void Join();
    // RequestStop then Join.
    void StopAndJoin() {
        RequestStop();
        Join();
    }
    // True from Start until the thread has finished WorkerThreadProc.
    bool IsRunning() const { return m_bRunning.load(); }

    // The thread's entry routine: Init, then Run when Init succeeds.
    // Returns 0, or 0xFFFFFFFF for a null parameter.
    static std::uint32_t WorkerThreadProc(void* lpParam);

    std::unique_ptr<std::thread> m_pThread;
    std::atomic<bool> m_bStop{false};

  protected:
    // Called by RequestStop after m_bStop is set: a derived class blocked in a
    // wait of its own interrupts it here.
    virtual void WakeForStop() {}

  private:
    std::atomic<bool> m_bRunning{false};
};

}  // namespace tv
