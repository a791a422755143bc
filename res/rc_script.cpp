#include "res/rc_script.h"

#include <cstdio>

#include "base/wide_text.h"
#include "res/resources.h"

namespace tv::res {
namespace {

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string Number(int value) {
    return std::to_string(value);
}

std::string Bounds(const ControlTemplate& control) {
    return Number(control.x) + ", " + Number(control.y) + ", " + Number(control.cx) + ", " +
           Number(control.cy);
}

std::string PathLiteral(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        quoted += c == '\\' ? std::string("/") : std::string(1, c);
    }
    return quoted + "\"";
}

void WriteDialog(std::string& out, const DialogTemplate& dialog) {
    out += Number(dialog.id) + " DIALOGEX 0, 0, " + Number(dialog.cx) + ", " + Number(dialog.cy) +
           "\n";
    out += "STYLE " + Hex(dialog.style) + "\n";
    out += "EXSTYLE " + Hex(dialog.exStyle) + "\n";
    out += "CAPTION " + RcQuoted(dialog.caption) + "\n";
    // Weight, italic and character set: normal, upright, the default set.
    out += "FONT " + Number(dialog.fontPoints) + ", " + RcQuoted(dialog.fontFace) + ", 0, 0, 1\n";
    out += "BEGIN\n";
    for (const ControlTemplate& control : dialog.controls) {
        const ControlClass cls = ClassOf(control);
        // An icon control shows the application icon, by its resource number.
        const std::string text =
            control.kind == ControlKind::kIcon ? Number(IDR_MAINFRAME) : RcQuoted(control.text);
        out += "    CONTROL " + text + ", " + Number(control.id) + ", " + RcQuoted(cls.className) +
               ", " + Hex(cls.style) + ", " + Bounds(control) + ", " + Hex(control.exStyle) + "\n";
    }
    out += "END\n\n";
}

void WriteMenu(std::string& out, const MenuTemplate& menu) {
    out += Number(menu.id) + " MENU\nBEGIN\n";
    out += "    POPUP " + RcQuoted(menu.popupTitle) + "\n    BEGIN\n";
    for (const MenuItem& item : menu.items) {
        out += "        MENUITEM " + RcQuoted(item.text) + ", " + Number(item.command) + "\n";
    }
    out += "    END\nEND\n\n";
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

// One image of an .ico: its bitmap header (twice the height: colour and
// mask), the colour rows bottom up, then the mask (all clear: the alpha
// decides), each row a multiple of four bytes.
std::vector<std::uint8_t> IconImage(int size) {
    const std::vector<std::uint32_t> pixels = DrawApplicationIcon(size);
    const std::uint32_t maskRow = static_cast<std::uint32_t>((size + 31) / 32 * 4);
    std::vector<std::uint8_t> image;
    Put32(image, 40);
    Put32(image, static_cast<std::uint32_t>(size));
    Put32(image, static_cast<std::uint32_t>(size * 2));
    Put16(image, 1);   // planes
    Put16(image, 32);  // bits per pixel
    Put32(image, 0);   // uncompressed
    Put32(image, static_cast<std::uint32_t>(size) * size * 4 + maskRow * size);
    for (int i = 0; i < 4; ++i) {
        Put32(image, 0);
    }
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            Put32(image, pixels[static_cast<std::size_t>(y) * size + x]);  // B G R A
        }
    }
    image.resize(image.size() + maskRow * size, 0);
    return image;
}

}  // namespace

ControlClass ClassOf(const ControlTemplate& control) {
    switch (control.kind) {
        case ControlKind::kStatic:
            return {L"Static", control.style};
        case ControlKind::kIcon:
            return {L"Static", control.style | kIconStatic};
        case ControlKind::kPushButton:
            return {L"Button", control.style};
        case ControlKind::kDefaultPushButton:
            return {L"Button", control.style | kDefPushButton};
        case ControlKind::kCheckBox:
            return {L"Button", control.style | kAutoCheckBox};
        case ControlKind::kListView:
            return {L"SysListView32", control.style};
        case ControlKind::kDropDownList:
            return {L"ComboBox", control.style | kDropDownList};
    }
    return {L"Static", control.style};
}

std::string RcQuoted(const std::wstring& text) {
    std::wstring escaped;
    for (const wchar_t c : text) {
        switch (c) {
            case L'"':
                escaped += L"\"\"";
                break;
            case L'\\':
                escaped += L"\\\\";
                break;
            case L'\n':
                escaped += L"\\n";
                break;
            case L'\t':
                escaped += L"\\t";
                break;
            case L'\r':
                escaped += L"\\r";
                break;
            default:
                if (c < 0x20) {
                    wchar_t octal[8];
                    std::swprintf(octal, 8, L"\\%03o", static_cast<unsigned>(c));
                    escaped += octal;
                } else {
                    escaped += c;
                }
        }
    }
    std::string quoted(1, '"');
    quoted += ToUtf8(escaped);
    quoted += '"';
    return quoted;
}

std::string ResourceScript(const std::string& iconFile, const std::string& manifestFile) {
    std::string out =
        "// Written at build time from the program's resource data (res/); do not edit.\n"
        "#pragma code_page(65001)\n\n";
    out += "LANGUAGE 0x09, 0x01\n\n";                     // English (United States)
    out += "1 24 " + PathLiteral(manifestFile) + "\n\n";  // the manifest: RT_MANIFEST
    out += Number(IDR_MAINFRAME) + " ICON " + PathLiteral(iconFile) + "\n\n";
    for (const DialogTemplate& dialog : AllDialogs()) {
        WriteDialog(out, dialog);
    }
    for (const MenuTemplate& menu : AllMenus()) {
        WriteMenu(out, menu);
    }
    out += "STRINGTABLE\nBEGIN\n";
    for (const int id : AllStringIds()) {
        out += "    " + Number(id) + ", " + RcQuoted(LoadString(id)) + "\n";
    }
    out += "END\n";
    return out;
}

std::vector<std::uint8_t> IconFile(const std::vector<int>& sizes) {
    std::vector<std::vector<std::uint8_t>> images;
    for (const int size : sizes) {
        images.push_back(IconImage(size));
    }
    std::vector<std::uint8_t> file;
    Put16(file, 0);
    Put16(file, 1);  // an icon
    Put16(file, static_cast<std::uint32_t>(sizes.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        file.push_back(static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
        file.push_back(static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
        file.push_back(0);  // no palette
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, static_cast<std::uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const std::vector<std::uint8_t>& image : images) {
        file.insert(file.end(), image.begin(), image.end());
    }
    return file;
}

}  // namespace tv::res
