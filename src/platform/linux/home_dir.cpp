/*
 * Picks the directory for settings and logs. ChooseHomeDir depends only on its HomeDirInputs,
 * which it checks in a fixed order. UserHome supplies one of those inputs, from HOME or the
 * password database.
 */
#include "platform/linux/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tv {
namespace {

std::string WithSeparator(std::string dir) {
    if (dir.empty() || dir.back() != '/') {
        dir.push_back('/');
    }
    return dir;
}

}  // namespace

std::string ChooseHomeDir(const HomeDirInputs& inputs) {
    if (!inputs.explicitHome.empty()) {
        return WithSeparator(inputs.explicitHome);
    }
    // The executable's own directory is used only when it is writable and not an installed
    // program's.
    if (!inputs.executableDir.empty() && inputs.executableDirWritable &&
        !inputs.executableInstalled) {
        return WithSeparator(inputs.executableDir);
    }
    // A relative XDG_DATA_HOME is ignored and falls through to the user's home.
    if (!inputs.xdgDataHome.empty() && inputs.xdgDataHome.front() == '/') {
        return WithSeparator(inputs.xdgDataHome) + "tallyvane/";
    }
    if (!inputs.userHome.empty()) {
        return WithSeparator(inputs.userHome) + ".local/share/tallyvane/";
    }
    return "./";
}

std::string UserHome() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // If the buffer is too small, getpwuid_r fails, and a failed call or a missing entry gives an
    // empty string.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace tv
