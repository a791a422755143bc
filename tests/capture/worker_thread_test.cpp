/*
 * Tests the worker thread base class through Recorder, a subclass that records whether Run was
 * entered and how many times it waited. Recorder's Run loops on m_bStop and blocks on a condition
 * variable between units, and its WakeForStop override notifies that variable under the same mutex
 * so a stop request reaches a blocked thread. The cases are a failed Init, the base class's own
 * Run, a stop flag set before Start, and stopping twice.
 */
#include "capture/worker_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tv {
namespace {

class Recorder : public WorkerThread {
  public:
    explicit Recorder(bool initOk) : initOk_(initOk) {}
    // Joining here matters because the derived destructor body runs before mutex_ and wake_ are
    // destroyed, and a thread still inside Run would otherwise use them after destruction.
    ~Recorder() override { StopAndJoin(); }
    bool Init() override { return initOk_; }
    std::uint32_t Run() override {
        ran = true;
        // Works in units until told to stop; the stop hook wakes the wait.
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is checked with mutex_ held, and WakeForStop notifies under the same mutex, so
        // a notify cannot fall between this check and the wait; a spurious wakeup just counts one
        // more unit.
        while (!m_bStop) {
            ++units;
            wake_.wait(lock);
        }
        return 0;
    }
    bool ran = false;
    int units = 0;

  protected:
    void WakeForStop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    }

  private:
    bool initOk_;
    std::mutex mutex_;
    std::condition_variable wake_;
};

TEST(WorkerThread, FailedInitSkipsRun) {
    Recorder worker(false);
    ASSERT_NE(worker.Start(), nullptr);
    worker.Join();
    EXPECT_FALSE(worker.ran);
    EXPECT_FALSE(worker.IsRunning());
}

TEST(WorkerThread, BaseRunEndsAtOnce) {
    WorkerThread worker;
    ASSERT_NE(worker.Start(), nullptr);
    worker.Join();
    EXPECT_FALSE(worker.IsRunning());
    // The test expects the thread entry point to return 0xFFFFFFFF when given a null argument.
    EXPECT_EQ(WorkerThread::WorkerThreadProc(nullptr), 0xFFFFFFFFu);
}

TEST(WorkerThread, StopSetBeforeTheFirstPollEndsRunAtOnce) {
    Recorder worker(true);
    // With the flag set before Start, the loop condition is already false, so Run is entered but
    // units never leaves 0.
    worker.m_bStop = true;
    ASSERT_NE(worker.Start(), nullptr);
    worker.Join();
    EXPECT_TRUE(worker.ran);
    EXPECT_EQ(worker.units, 0);
}

TEST(WorkerThread, RequestStopWakesAWaitingWorker) {
    Recorder worker(true);
    ASSERT_NE(worker.Start(), nullptr);
    worker.StopAndJoin();  // would hang if the wake-up were lost
    EXPECT_TRUE(worker.ran);
    worker.StopAndJoin();  // a second stop is harmless
}

}  // namespace
}  // namespace tv
