// Ending the process behind a socket row, safely: the process is opened first,
// checked to still be the row's executable, and ended through the handle that
// was checked, so that a process id reused by another program is never hit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/localize.h"
#include "platform/process_control.h"

namespace tv {

enum class EndProcessOutcome {
    kEnded,
    kCancelled,        // the confirmation said no
    kNotOpened,        // gone, not ours to open, or no longer the row's executable
    kTerminateFailed,  // opened and confirmed, but ending it failed
    kAlreadyExited,    // it had ended already (its parent has not collected it yet)
    kOwnProcess,       // it is this program: refused
    kDidNotEnd,        // told to end, but still running when the wait was over
};

// What a face says of a process that runs on after it was told to end (a key
// of the localizer).
inline constexpr const wchar_t* kDidNotEndText =
    L"The process is still running: it did not end when told to.";

// How long ending a process waits for it to be gone before saying it is not.
inline constexpr int kEndProcessWaitMs = 3000;

// Asked with the question text; true means go ahead.
using ConfirmEndProcess = std::function<bool(const std::wstring& question)>;

// Ends process pid, which the row shows as exeName, and waits up to waitMs
// for it to be gone: kEnded only once it is. Process id 0, an empty name and
// this program itself are never opened.
EndProcessOutcome EndProcess(ProcessControl& control, std::uint32_t pid,
                             const std::wstring& exeName, const Localizer& localizer,
                             const ConfirmEndProcess& confirm, int waitMs = kEndProcessWaitMs);

// The first step alone, for a face that must not wait: the process pid, opened
// when it still runs exeName and may be ended; null with refusal saying why
// otherwise. Its Terminate and HasExited then end it and tell when it is gone.
std::unique_ptr<OpenedProcess> OpenProcessToEnd(ProcessControl& control, std::uint32_t pid,
                                                const std::wstring& exeName,
                                                EndProcessOutcome& refusal);

// The localised question: Are you sure to kill the process:"name"?
std::wstring EndProcessQuestion(const Localizer& localizer, const std::wstring& exeName);
// The localised message for a failure outcome; empty for kEnded and kCancelled.
std::wstring EndProcessFailureText(const Localizer& localizer, EndProcessOutcome outcome);

}  // namespace tv
