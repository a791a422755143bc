// Where the benchmarks find the terminal meter they start.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace tv::bench {

// $TALLYVANE_CLI, else the one this build made (else the tallyvane-cli beside
// bench/).
inline std::string CliPath() {
    if (const char* path = std::getenv("TALLYVANE_CLI")) {
        return path;
    }
#ifdef TALLYVANE_CLI_PATH
    return TALLYVANE_CLI_PATH;  // the one this build made
#else
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "tallyvane-cli";
    }
    std::string dir(self, static_cast<std::size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));  // .../bench
    return dir.substr(0, dir.rfind('/')) + "/tallyvane-cli";
#endif
}

}  // namespace tv::bench
