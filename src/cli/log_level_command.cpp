// tallyvane-cli --log-level N: hands a new log level to the running program
// through its shared level block; its logger picks it up within 3 seconds.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/wide_text.h"
#include "cli/commands.h"
#include "log/logger.h"
#include "platform/host.h"

namespace tv::cli {

int RunSetLogLevel(const CliOptions& options, Host& host, Console& console) {
    const int level = *options.logLevel;
    if (level < 0 || level > 5) {
        std::fprintf(console.err, "tallyvane-cli: the log level must be 0 to 5, not %d\n", level);
        return kExitUsage;
    }
    const LogLevelChannel channel = ChooseLogLevelChannel();
    if (!channel.problem.empty()) {
        std::fprintf(console.err, "tallyvane-cli: %s\n", ToUtf8(channel.problem).c_str());
    }
    const std::wstring& name = channel.name;
    // The block exists only while a program holds it. Creating it here would
    // change nothing: a program that starts later publishes its own level.
    auto block = host.OpenSharedMemory(name);
    if (!block) {
        std::fprintf(console.err,
                     "tallyvane-cli: no running Tallyvane program found (no shared memory "
                     "\"%s\" of this user); nothing was changed\n",
                     ToUtf8(name).c_str());
        return kExitFailed;
    }
    std::string text;
    AppendUtf16Le(std::to_wstring(level), text);
    text.append(2, '\0');  // the terminator
    if (block->Size() < text.size()) {
        std::fprintf(console.err, "tallyvane-cli: the shared memory \"%s\" is too small\n",
                     ToUtf8(name).c_str());
        return kExitFailed;
    }
    if (!block->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        std::fprintf(console.err, "tallyvane-cli: could not write the shared memory \"%s\"\n",
                     ToUtf8(name).c_str());
        return kExitFailed;
    }
    std::fprintf(console.out,
                 "Log level set to %d; the running program follows within 3 seconds.\n", level);
    return kExitOk;
}

}  // namespace tv::cli
