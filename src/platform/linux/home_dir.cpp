#include "platform/linux/home_dir.h"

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
    if (!inputs.executableDir.empty() && inputs.executableDirWritable &&
        !inputs.executableInstalled) {
        return WithSeparator(inputs.executableDir);
    }
    if (!inputs.xdgDataHome.empty() && inputs.xdgDataHome.front() == '/') {
        return WithSeparator(inputs.xdgDataHome) + "tallyvane/";
    }
    if (!inputs.userHome.empty()) {
        return WithSeparator(inputs.userHome) + ".local/share/tallyvane/";
    }
    return "./";
}

}  // namespace tv
