/*
 * Ends a process in two steps. OpenProcessToEnd refuses pid 0, an empty name and this program's
 * own pid, opens the process, and checks that it still runs the row's executable. EndProcess then
 * asks for confirmation and terminates through that same handle, so the process checked is the one
 * hit. Finally it waits for the process to be gone. The text helpers build the localised question
 * and the failure messages.
 */
#include "process/end_process.h"

namespace tv {

std::wstring EndProcessQuestion(const Localizer& localizer, const std::wstring& exeName) {
    // The name is put in by hand, not as a format argument: a name may hold '%'.
    std::wstring text = localizer.Localize(L"Are you sure to kill the process:\"%s\"?");
    // Only the first "%s" is replaced; a translation without one shows no name.
    const std::size_t at = text.find(L"%s");
    if (at != std::wstring::npos) {
        text.replace(at, 2, exeName);
    }
    return text;
}

std::wstring EndProcessFailureText(const Localizer& localizer, EndProcessOutcome outcome) {
    switch (outcome) {
        case EndProcessOutcome::kNotOpened:
            return localizer.Localize(L"Maybe the process was exited.");
        case EndProcessOutcome::kTerminateFailed:
            return localizer.Localize(L"Kill process failed.Maybe the process was exited.");
        case EndProcessOutcome::kAlreadyExited:
            // These two texts are returned as they stand, not passed through the localizer.
            return L"The process had already exited.";
        case EndProcessOutcome::kOwnProcess:
            return L"That is this program's own process; it is not ended.";
        case EndProcessOutcome::kDidNotEnd:
            return localizer.Localize(kDidNotEndText);
        // kEnded and kCancelled fall here and give an empty text.
        default:
            return {};
    }
}

std::unique_ptr<OpenedProcess> OpenProcessToEnd(ProcessControl& control, std::uint32_t pid,
                                                const std::wstring& exeName,
                                                EndProcessOutcome& refusal) {
    if (pid == 0 || exeName.empty()) {
        refusal = EndProcessOutcome::kNotOpened;
        return nullptr;
    }
    if (pid == control.OwnProcessId()) {
        refusal = EndProcessOutcome::kOwnProcess;
        return nullptr;
    }
    auto process = control.Open(pid);
    // The name comparison is exact, including case, so any difference counts as a process that is
    // no longer the row's.
    if (!process || process->ExecutableName() != exeName) {
        refusal = EndProcessOutcome::kNotOpened;
        return nullptr;
    }
    if (process->HasExited()) {
        refusal = EndProcessOutcome::kAlreadyExited;
        return nullptr;
    }
    return process;
}

EndProcessOutcome EndProcess(ProcessControl& control, std::uint32_t pid,
                             const std::wstring& exeName, const Localizer& localizer,
                             const ConfirmEndProcess& confirm, int waitMs) {
    EndProcessOutcome refusal = EndProcessOutcome::kNotOpened;
    auto process = OpenProcessToEnd(control, pid, exeName, refusal);
    if (!process) {
        return refusal;
    }
    // An empty confirm callback counts as a no, so nothing is ended unless a question was answered
    // yes.
    if (!confirm || !confirm(EndProcessQuestion(localizer, exeName))) {
        return EndProcessOutcome::kCancelled;
    }
    if (!process->Terminate()) {
        return EndProcessOutcome::kTerminateFailed;
    }
    // Delivered is not ended: only a process that is gone has been ended.
    return process->WaitForExit(waitMs) ? EndProcessOutcome::kEnded : EndProcessOutcome::kDidNotEnd;
}

}  // namespace tv
