/*
 * Picks the settings folder from the inputs in a fixed priority order. The result always ends in a
 * backslash or slash, so callers can append file names directly.
 */
#include "platform/windows/home_dir.h"

namespace tv::windows_os {
namespace {

std::wstring WithSeparator(std::wstring dir) {
    if (dir.empty() || (dir.back() != L'\\' && dir.back() != L'/')) {
        dir += L'\\';
    }
    return dir;
}

}  // namespace

std::wstring ChooseHomeDir(const HomeDirInputs& inputs) {
    if (!inputs.explicitHome.empty()) {
        return WithSeparator(inputs.explicitHome);
    }
    if (!inputs.executableDir.empty() && inputs.executableDirWritable) {
        return WithSeparator(inputs.executableDir);
    }
    if (!inputs.localAppData.empty()) {
        return WithSeparator(inputs.localAppData) + L"Tallyvane\\";
    }
    return L".\\";
}

}  // namespace tv::windows_os
