// --end-process PID: ends a process after asking on the terminal (--yes
// answers for the user). The process must still be the executable the
// snapshot names when it is opened, so a reused id is never ended.
#include <cstdio>
#include <string>

#include "base/wide_text.h"
#include "cli/commands.h"
#include "cli/text_escape.h"
#include "process/end_process.h"
#include "tables/process_snapshot.h"

namespace tv::cli {
namespace {

bool AskOnTerminal(Console& console, const std::wstring& question) {
    std::fprintf(console.out, "%s [y/N] ", ToUtf8(EscapeControls(question)).c_str());
    std::fflush(console.out);
    char answer[64] = {};
    if (std::fgets(answer, sizeof(answer), console.in) == nullptr) {
        std::fputc('\n', console.out);
        return false;
    }
    return answer[0] == 'y' || answer[0] == 'Y';
}

}  // namespace

int RunEndProcess(const CliOptions& options, Platform& platform, const Localizer& localizer,
                  Console& console) {
    const auto pid = static_cast<std::uint32_t>(*options.endPid);
    ProcessSnapshot snapshot(&platform.ProcessList());
    const ProcessEntry entry = snapshot.GetProcessEntry(pid);
    const ConfirmEndProcess confirm =
        options.yes ? ConfirmEndProcess([](const std::wstring&) { return true; })
                    : ConfirmEndProcess([&console](const std::wstring& question) {
                          return AskOnTerminal(console, question);
                      });
    const EndProcessOutcome outcome =
        EndProcess(platform.Processes(), pid, entry.strExeFile, localizer, confirm);
    if (outcome == EndProcessOutcome::kEnded) {
        return kExitOk;
    }
    const std::wstring message = EndProcessFailureText(localizer, outcome);
    if (!message.empty()) {
        std::fprintf(console.err, "%s\n", ToUtf8(message).c_str());
    }
    return kExitFailed;
}

}  // namespace tv::cli
