/*
 * Runs a derived class's Init and Run on one std::thread, with a running flag set before the
 * thread exists and cleared after its work ends.
 */
#include "capture/worker_thread.h"

#include <system_error>

#include "base/wide_text.h"
#include "log/log.h"

namespace tv {

WorkerThread::~WorkerThread() {
    StopAndJoin();
}

std::thread* WorkerThread::Start() {
    if (m_pThread) {
        return m_pThread.get();
    }
    // Set before the thread is created so IsRunning is already true when Start returns; reset if
    // creation throws.
    m_bRunning = true;
    try {
        m_pThread = std::make_unique<std::thread>([this] { WorkerThreadProc(this); });
    } catch (const std::system_error& e) {
        m_bRunning = false;
        LogError(L"std::thread failed: %ls", FromUtf8(e.what()).c_str());
        return nullptr;
    }
    return m_pThread.get();
}

void WorkerThread::RequestStop() {
    m_bStop = true;
    WakeForStop();
}

void WorkerThread::Join() {
    // A thread cannot join itself, so a call from the worker returns without waiting.
    if (m_pThread && m_pThread->joinable() && m_pThread->get_id() != std::this_thread::get_id()) {
        m_pThread->join();
    }
}

std::uint32_t WorkerThread::WorkerThreadProc(void* lpParam) {
    if (lpParam == nullptr) {
        LogDebug(L"WorkerThreadProc():输入参数非法.");
        return 0xFFFFFFFFu;
    }
    auto* self = static_cast<WorkerThread*>(lpParam);
    if (self->Init()) {
        self->Run();
    } else {
        LogDebug(L"UINT WorkerThreadProc(LPVOID lpParam) 初始化失败。");
    }
    self->m_bRunning = false;
    return 0;
}

}  // namespace tv
