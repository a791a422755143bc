// Ending the process behind a socket row, safely: the process is opened first,
// checked to still be the row's executable, and ended through the handle that
// was checked, so that a process id reused by another program is never hit.
#pragma once

#include <cstdint>
#include <functional>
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
};

// Asked with the question text; true means go ahead.
using ConfirmEndProcess = std::function<bool(const std::wstring& question)>;

// Ends process pid, which the row shows as exeName. Process id 0, an empty
// name and this program itself are never opened.
EndProcessOutcome EndProcess(ProcessControl& control, std::uint32_t pid,
                             const std::wstring& exeName, const Localizer& localizer,
                             const ConfirmEndProcess& confirm);

// The localised question: Are you sure to kill the process:"name"?
std::wstring EndProcessQuestion(const Localizer& localizer, const std::wstring& exeName);
// The localised message for a failure outcome; empty for kEnded and kCancelled.
std::wstring EndProcessFailureText(const Localizer& localizer, EndProcessOutcome outcome);

}  // namespace tv
