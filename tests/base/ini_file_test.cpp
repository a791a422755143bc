/*
 * Tests the INI helpers from in-memory text up to files on disk. The in-memory tests cover lookup,
 * integer parsing, byte decoding and encoding, and in-place editing. DecodeIniBytes returns the
 * text together with the encoding it found, and EncodeIniText must rebuild the exact original
 * bytes from that pair. SetIniValue rewrites only the affected line, and WriteProfileString writes
 * it back in the file's own encoding. The file tests run in a temporary folder and check the
 * behaviour for a missing file, a directory in the file's place and refused writes.
 */
#include "base/ini_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tv {
namespace {

// Each lookup rule gets its own line here: a key before any section, padded names and values, a
// repeated key, a line without '=', a padded section name, an empty value, and a second [System]
// section.
const wchar_t* const kSample =
    L"top=outside any section\r\n"
    L"[System]\r\n"
    L"  Language  =   cn   \r\n"
    L"language=second key of the same name\r\n"
    L"no equals sign here\r\n"
    L"[ tallyvane ]\r\n"
    L"Interval=1500\r\n"
    L"Empty=\r\n"
    L"[System]\r\n"
    L"Language=second section of the same name\r\n"
    L"Extra=only in the second section\r\n";

TEST(IniLookup, FollowsTheProfileFunctionRules) {
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* expected;
    };
    // Traced against kSample: "Extra" exists only in the second [System], so a default here shows
    // that the lookup stops at the first section of a name.
    const Case cases[] = {
        {L"System", L"Language", L"cn"},       // trimmed; first key wins
        {L"SYSTEM", L"LANGUAGE", L"cn"},       // names compare without case
        {L"Tallyvane", L"interval", L"1500"},  // section name trimmed too
        {L"Tallyvane", L"Empty", L""},         // present but empty
        {L"System", L"Extra", L"default"},     // only the first section counts
        {L"System", L"top", L"default"},       // keys before any section belong to none
        {L"System", L"no equals sign here", L"default"},
        {L"Missing", L"Language", L"default"},
        {L"System", L"Missing", L"default"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LookupIniValue(kSample, c.section, c.key, L"default"), c.expected)
            << "[" << std::wstring(c.section).size() << "] " << c.expected;
    }
}

// The 1023-character cut applies both to a value found in the text and to the default handed back
// when nothing is found.
TEST(IniLookup, ValuesAndDefaultsAreCutAt1023Characters) {
    const std::wstring longValue(1500, L'x');
    // The value line is "k=" followed by 1500 'x' characters, and only the first 1023 come back.
    EXPECT_EQ(LookupIniValue(L"[s]\nk=" + longValue + L"\n", L"s", L"k", L"").size(), 1023u);
    EXPECT_EQ(LookupIniValue(L"", L"s", L"k", longValue).size(), 1023u);
}

// Leading spaces and one sign are accepted, and reading stops at the first non-digit. Text without
// digits gives 0. Out-of-range numbers clamp, so 99999999999 becomes INT_MAX and its negative
// becomes INT_MIN.
TEST(IniParseDecimalInt, ConvertsLikeTheCRunTime) {
    struct Case {
        const wchar_t* text;
        int expected;
    };
    const Case cases[] = {
        {L"42", 42},
        {L"  -7x", -7},
        {L"+3", 3},
        {L"12 34", 12},
        {L"abc", 0},
        {L"", 0},
        {L"-", 0},
        {L"2147483647", INT_MAX},
        {L"99999999999", INT_MAX},
        {L"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDecimalInt(c.text), c.expected) << std::wstring(c.text).size();
    }
}

TEST(IniDecode, ReadsUtf8WithAndWithoutMarkAndUtf16LeWithMark) {
    const std::wstring text = L"[System]\r\nLanguage=中文\r\n";
    // The same text as `text`, written as UTF-8 bytes without a byte order mark.
    const std::string utf8 = "[System]\r\nLanguage=\xE4\xB8\xAD\xE6\x96\x87\r\n";
    struct Case {
        std::string bytes;
        IniEncoding encoding;
    };
    const Case cases[] = {
        {utf8, IniEncoding::kUtf8},
        {"\xEF\xBB\xBF" + utf8, IniEncoding::kUtf8Bom},
        {"\xFF\xFE" + test::Utf16LeBytes(text), IniEncoding::kUtf16LeBom},
    };
    for (const auto& c : cases) {
        const IniText decoded = DecodeIniBytes(c.bytes);
        EXPECT_EQ(decoded.text, text);
        EXPECT_EQ(decoded.encoding, c.encoding);
        // Encoding the decoded text with the encoding that decoding reported must reproduce the
        // input byte for byte, including the mark.
        EXPECT_EQ(EncodeIniText(decoded.text, decoded.encoding), c.bytes);
    }
}

TEST(IniSetValue, ChangesOnlyTheKeyLineAndKeepsEveryOtherLine) {
    const std::wstring before =
        L"; comment\r\n[RunnelLog]\r\nloglevel = 2\r\nOther=1\r\n\r\n[Next]\r\nA=B\r\n";
    // Section and key match without case. The old line "loglevel = 2" becomes "LogLevel=4", taking
    // the caller's spelling and losing the padding, while the comment, the other key and the blank
    // line stay as they were.
    EXPECT_EQ(SetIniValue(before, L"runnellog", L"LogLevel", L"4"),
              L"; comment\r\n[RunnelLog]\r\nLogLevel=4\r\nOther=1\r\n\r\n[Next]\r\nA=B\r\n");
    // A missing key goes after the section's last entry, before the blank line.
    EXPECT_EQ(SetIniValue(before, L"RunnelLog", L"MaxLogFileLen", L"30721"),
              L"; comment\r\n[RunnelLog]\r\nloglevel = 2\r\nOther=1\r\nMaxLogFileLen=30721\r\n"
              L"\r\n[Next]\r\nA=B\r\n");
    // A missing section is appended, with the file's own line ends.
    EXPECT_EQ(SetIniValue(L"[A]\nx=1", L"RunnelLog", L"LogLevel", L"3"),
              L"[A]\nx=1\n[RunnelLog]\nLogLevel=3\n");
    // Empty text has no line ends to copy, so the new section and key end with "\n".
    EXPECT_EQ(SetIniValue(L"", L"RunnelLog", L"LogLevel", L"3"), L"[RunnelLog]\nLogLevel=3\n");
}

// With no file, both reads return their defaults. The first write creates the file as UTF-8
// without a mark, using "\n" line ends.
TEST(IniFiles, MissingFileGivesDefaultsAndWritesCreateAndKeepTheEncoding) {
    test::TempDir dir;
    const std::wstring path = dir.WideDir() + L"RunnelLog.ini";
    EXPECT_EQ(ReadProfileInt(path, L"RunnelLog", L"LogLevel", 2), 2);
    EXPECT_EQ(ReadProfileString(path, L"RunnelLog", L"LogLevel", L"d"), L"d");

    ASSERT_TRUE(WriteProfileString(path, L"RunnelLog", L"LogLevel", L"4"));
    EXPECT_EQ(dir.ReadFile("RunnelLog.ini"), "[RunnelLog]\nLogLevel=4\n");  // UTF-8, no mark
    EXPECT_EQ(ReadProfileInt(path, L"RunnelLog", L"LogLevel", 2), 4);

    // An existing UTF-16LE file stays UTF-16LE, with its mark and its other lines.
    dir.WriteFile("u16.ini", "\xFF\xFE" + test::Utf16LeBytes(L"[系统]\r\nK=旧\r\nL=1\r\n"));
    const std::wstring u16 = dir.WideDir() + L"u16.ini";
    // Only the K line changes. The mark, the "\r\n" line ends and the line L=1 are written back
    // unchanged in UTF-16LE.
    ASSERT_TRUE(WriteProfileString(u16, L"系统", L"K", L"新"));
    EXPECT_EQ(dir.ReadFile("u16.ini"),
              "\xFF\xFE" + test::Utf16LeBytes(L"[系统]\r\nK=新\r\nL=1\r\n"));

    // An empty value counts as missing for the integer read.
    dir.WriteFile("empty.ini", "[S]\nN=\n");
    EXPECT_EQ(ReadProfileInt(dir.WideDir() + L"empty.ini", L"S", L"N", 17), 17);
}

// The refused inputs are a value with line breaks, a key containing '=', a section containing ']',
// a key that starts with '[' after spaces, and an empty section name.
TEST(IniFiles, RefusesTextsThatWouldInjectLinesAndUnwritablePaths) {
    test::TempDir dir;
    const std::wstring path = dir.WideDir() + L"x.ini";
    EXPECT_FALSE(WriteProfileString(path, L"S", L"K", L"1\n[Other]\nEvil=1"));
    EXPECT_FALSE(WriteProfileString(path, L"S", L"K=J", L"1"));
    EXPECT_FALSE(WriteProfileString(path, L"S]", L"K", L"1"));
    EXPECT_FALSE(WriteProfileString(path, L"S", L" [Other]", L""));  // would open a section
    EXPECT_FALSE(WriteProfileString(path, L"", L"K", L"1"));
    // None of the refused calls created the file or put anything in it.
    EXPECT_TRUE(dir.ReadFile("x.ini").empty());
    // A missing parent folder makes the write fail rather than creating the folders.
    EXPECT_FALSE(WriteProfileString(dir.WideDir() + L"no/such/dir/x.ini", L"S", L"K", L"1"));
}

// A directory in the file's place makes both reads return their defaults and the write return
// false, and the directory is left as it was.
TEST(IniFiles, ADirectoryWhereTheFileShouldBeGivesTheDefaultsAndThrowsNothing) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.Path() / "config.ini");
    const std::wstring path = dir.WideDir() + L"config.ini";
    EXPECT_EQ(ReadProfileString(path, L"System", L"Language", L"auto"), L"auto");
    EXPECT_EQ(ReadProfileInt(path, L"RunnelLog", L"LogLevel", 2), 2);
    EXPECT_FALSE(WriteProfileString(path, L"RunnelLog", L"LogLevel", L"3"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "config.ini"));
}

}  // namespace
}  // namespace tv
