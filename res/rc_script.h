// The resources as the Windows resource compiler reads them: a resource
// script (.rc) written from the same data the Qt windows are built from, and
// the application icon as an .ico file, so that the Windows program carries
// no second, hand-kept copy of any template.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv::res {

// Window-class bits the templates' kinds stand for.
enum ClassStyleBits : std::uint32_t {
    kIconStatic = 0x00000003u,     // SS_ICON
    kDefPushButton = 0x00000001u,  // BS_DEFPUSHBUTTON
    kAutoCheckBox = 0x00000003u,   // BS_AUTOCHECKBOX
    kDropDownList = 0x00000003u,   // CBS_DROPDOWNLIST
};

// The window class and the full style of a control of the template.
struct ControlClass {
    std::wstring className;
    std::uint32_t style = 0;
};
struct ControlTemplate;
ControlClass ClassOf(const ControlTemplate& control);

// A string as a resource-script literal: in double quotes, a quote doubled,
// a backslash and the control characters escaped, UTF-8.
std::string RcQuoted(const std::wstring& text);

// The whole script (UTF-8, "#pragma code_page(65001)"): every dialog, menu
// and string, the icon (128) from iconFile and the manifest (resource 1)
// from manifestFile, both named by the paths given.
std::string ResourceScript(const std::string& iconFile, const std::string& manifestFile);

// The application icon as the bytes of an .ico file: one 32-bit image with
// its alpha for each size.
std::vector<std::uint8_t> IconFile(const std::vector<int>& sizes);

}  // namespace tv::res
