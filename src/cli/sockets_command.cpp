// Placeholder until the command lands.
#include <cstdio>

#include "cli/commands.h"

namespace tv::cli {
int RunSockets(const CliOptions&) {
    std::fputs("not built yet\n", stderr);
    return kExitFailed;
}
}  // namespace tv::cli
