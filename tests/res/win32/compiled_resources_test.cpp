// The resources windres compiled into this program from the written script
// hold exactly the resource data: each dialog template field by field, each
// menu item, the string, the icon's sizes and the manifest.
#include <windows.h>
#undef LoadString  // the resource data's own, not the system's

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "res/rc_script.h"
#include "res/resources.h"

namespace tv::res {
namespace {

// Reads a compiled template in order; every read is bounds-checked.
class TemplateReader {
  public:
    // The reader only points at the bytes, which must outlive it; reads begin at offset 0.
    TemplateReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    template <typename T>
    T Read() {
        T value{};
        Need(sizeof value);
        // memcpy because template fields sit at offsets that need not be aligned for T.
        std::memcpy(&value, data_ + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::wstring String() {
        std::wstring text;
        // The zero that ends the string is consumed but not kept; each unit is 2 bytes, the size
        // of wchar_t on Windows.
        for (wchar_t c = Read<wchar_t>(); c != 0; c = Read<wchar_t>()) {
            text += c;
        }
        return text;
    }
    // A name or an ordinal ("#" and its number).
    std::wstring NameOrOrdinal() {
        // 0 means no entry, 0xFFFF means a 16-bit ordinal follows, and any other value is the
        // first character of a string.
        const std::uint16_t first = Read<std::uint16_t>();
        if (first == 0) {
            return {};
        }
        if (first == 0xFFFF) {
            return L"#" + std::to_wstring(Read<std::uint16_t>());
        }
        // Step back so that String reads that first character again.
        at_ -= 2;
        return String();
    }
    // Rounds the position up to a multiple of 4 from the template's start, for example 13 to 16;
    // the next Read checks the bounds.
    void AlignTo4() { at_ = (at_ + 3) & ~std::size_t{3}; }
    void Skip(std::size_t n) {
        Need(n);
        at_ += n;
    }

  private:
    void Need(std::size_t n) {
        // Throwing makes a truncated template fail the test at the field that runs short, instead
        // of reading past the data.
        if (at_ + n > size_) {
            throw std::runtime_error("template ends early");
        }
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// nullptr searches this program's own module; a missing resource gives an empty vector, which
// callers assert against, and the returned vector holds its own copy of the bytes.
std::vector<std::uint8_t> ResourceBytes(int id, LPCWSTR type) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
        return {};
    }
    const auto* bytes =
        static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
    return {bytes, bytes + SizeofResource(nullptr, found)};
}

// The class a compiled control names, in capitals: a resource compiler
// stores the predefined classes by their ordinals or by their names, and
// class names do not depend on case.
std::wstring ClassName(const std::wstring& nameOrOrdinal) {
    // Ordinal 128 (0x80) is mapped to Button and 130 (0x82) to Static, so "#128" and "Button"
    // compare equal; uppercasing then makes "button" and "BUTTON" equal too.
    std::wstring name = nameOrOrdinal == L"#128"   ? L"Button"
                        : nameOrOrdinal == L"#130" ? L"Static"
                                                   : nameOrOrdinal;
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
}

TEST(CompiledResources, DialogTemplatesMatchTheResourceData) {
    for (const DialogTemplate& dialog : AllDialogs()) {
        SCOPED_TRACE(dialog.id);
        const std::vector<std::uint8_t> bytes = ResourceBytes(dialog.id, RT_DIALOG);
        ASSERT_FALSE(bytes.empty());
        TemplateReader in(bytes.data(), bytes.size());
        // An extended dialog template starts with version 1 and the 0xFFFF signature.
        EXPECT_EQ(in.Read<std::uint16_t>(), 1);       // version
        EXPECT_EQ(in.Read<std::uint16_t>(), 0xFFFF);  // an extended template
        in.Read<std::uint32_t>();                     // help id
        EXPECT_EQ(in.Read<std::uint32_t>(), dialog.exStyle);
        EXPECT_EQ(in.Read<std::uint32_t>(), dialog.style);
        const std::uint16_t count = in.Read<std::uint16_t>();
        ASSERT_EQ(count, dialog.controls.size());
        // Every dialog is expected at position 0, 0.
        EXPECT_EQ(in.Read<std::int16_t>(), 0);
        EXPECT_EQ(in.Read<std::int16_t>(), 0);
        EXPECT_EQ(in.Read<std::int16_t>(), dialog.cx);
        EXPECT_EQ(in.Read<std::int16_t>(), dialog.cy);
        EXPECT_EQ(in.NameOrOrdinal(), L"");  // no menu
        EXPECT_EQ(in.NameOrOrdinal(), L"");  // the dialog class
        EXPECT_EQ(in.String(), dialog.caption);
        // The font fields exist only when DS_SETFONT is set, so the reads below depend on it.
        ASSERT_TRUE(dialog.style & DS_SETFONT);
        EXPECT_EQ(in.Read<std::uint16_t>(), dialog.fontPoints);
        in.Read<std::uint16_t>();  // weight
        in.Read<std::uint8_t>();   // italic
        in.Read<std::uint8_t>();   // character set
        EXPECT_EQ(in.String(), dialog.fontFace);
        for (const ControlTemplate& control : dialog.controls) {
            SCOPED_TRACE(control.id);
            // Each control record starts on a 4-byte boundary after the previous record's
            // variable-length strings.
            in.AlignTo4();
            in.Read<std::uint32_t>();  // help id
            EXPECT_EQ(in.Read<std::uint32_t>(), control.exStyle);
            const ControlClass cls = ClassOf(control);
            EXPECT_EQ(in.Read<std::uint32_t>(), cls.style);
            EXPECT_EQ(in.Read<std::int16_t>(), control.x);
            EXPECT_EQ(in.Read<std::int16_t>(), control.y);
            EXPECT_EQ(in.Read<std::int16_t>(), control.cx);
            EXPECT_EQ(in.Read<std::int16_t>(), control.cy);
            EXPECT_EQ(in.Read<std::int32_t>(), control.id);
            EXPECT_EQ(ClassName(in.NameOrOrdinal()), ClassName(cls.className));
            const std::wstring text = in.NameOrOrdinal();
            // An icon control's text is an ordinal naming the icon resource, not a string.
            if (control.kind == ControlKind::kIcon) {
                EXPECT_EQ(text, L"#" + std::to_wstring(IDR_MAINFRAME));
            } else {
                EXPECT_EQ(text, control.text);
            }
            // A 16-bit length, then that many bytes of creation data, which are not checked.
            in.Skip(in.Read<std::uint16_t>());  // creation data
        }
    }
}

TEST(CompiledResources, MenusAndStringsMatchTheResourceData) {
    for (const MenuTemplate& menu : AllMenus()) {
        SCOPED_TRACE(menu.id);
        HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(menu.id));
        ASSERT_NE(bar, nullptr);
        // Each menu is expected to be a bar with one popup that holds all the items.
        ASSERT_EQ(GetMenuItemCount(bar), 1);
        wchar_t title[256] = {};
        // Text longer than the 256-unit buffer would be cut short and then fail the comparison.
        GetMenuStringW(bar, 0, title, 256, MF_BYPOSITION);
        EXPECT_EQ(std::wstring(title), menu.popupTitle);
        HMENU popup = GetSubMenu(bar, 0);
        ASSERT_NE(popup, nullptr);
        ASSERT_EQ(GetMenuItemCount(popup), static_cast<int>(menu.items.size()));
        for (std::size_t i = 0; i < menu.items.size(); ++i) {
            wchar_t text[256] = {};
            GetMenuStringW(popup, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
            EXPECT_EQ(std::wstring(text), menu.items[i].text);
            EXPECT_EQ(GetMenuItemID(popup, static_cast<int>(i)), menu.items[i].command);
        }
        // Destroying the bar also destroys its popup.
        DestroyMenu(bar);
    }
    for (const int id : AllStringIds()) {
        wchar_t text[512] = {};
        // LoadStringW returns the number of characters copied and 0 when the string is missing;
        // LoadString on the right is the resource data's own function, which the #undef keeps
        // reachable.
        ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), id, text, 512), 0) << id;
        EXPECT_EQ(std::wstring(text), LoadString(id));
    }
}

TEST(CompiledResources, IconComesInTheSizesOfEachScale) {
    const std::vector<std::uint8_t> group = ResourceBytes(IDR_MAINFRAME, RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    std::vector<int> sizes;
    // The group header is 6 bytes with the count in bytes 4 and 5, and each entry is 14 bytes with
    // the width in its first byte: six entries make 6 + 84 = 90 bytes.
    const int count = group[4] | group[5] << 8;
    // An exact size check keeps every entry read below in bounds.
    ASSERT_EQ(group.size(), 6u + 14u * count);
    for (int i = 0; i < count; ++i) {
        const int width = group[6 + 14 * i];
        sizes.push_back(width == 0 ? 256 : width);
    }
    // 100, 125, 150, 200 and 300 % of the small icon, and the large ones.
    for (const int size : {16, 20, 24, 32, 48, 256}) {
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << size;
    }
}

TEST(CompiledResources, ManifestAsksForCommonControls6AndPerMonitorScaling) {
    const std::vector<std::uint8_t> bytes = ResourceBytes(1, RT_MANIFEST);
    const std::string manifest(bytes.begin(), bytes.end());
    // A plain substring search over the raw manifest text; the closing quote and version must
    // appear exactly as written here.
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find("true/pm"), std::string::npos);
}

}  // namespace
}  // namespace tv::res
