/*
 * Manages a per-user XDG autostart desktop entry, whose presence and contents are the "start with
 * the desktop" setting. AutostartDir picks the folder from XDG_CONFIG_HOME or the home folder, and
 * AutostartEntry joins that folder with the fixed file name. Enable writes the text from
 * AutostartEntryText, whose Exec line comes from DesktopExecValue. Enabled reads the file back
 * through AutostartEntryAsksForStart, and Disable deletes it. XdgAutostart keeps no state of its
 * own and builds a fresh AutostartEntry for each call.
 */
#include "platform/linux/xdg_autostart.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/wide_text.h"
#include "platform/linux/home_dir.h"

namespace tv {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so CRLF lines compare the same as LF
// ones. Text made only of those characters gives an empty view; getline has already removed the
// newline.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::wstring Problem(const std::filesystem::path& path, const std::string& what) {
    return FromUtf8(path.string() + ": " + what);
}

}  // namespace

std::string AutostartDir(const std::string& xdgConfigHome, const std::string& userHome) {
    std::filesystem::path base;
    // Only an absolute XDG_CONFIG_HOME is used. An empty or relative one falls back to the home
    // folder, so ("cfg", "/home/u") gives "/home/u/.config/autostart".
    if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') {
        base = xdgConfigHome;
    } else if (!userHome.empty()) {
        base = std::filesystem::path(userHome) / ".config";
    } else {
        return {};
    }
    // lexically_normal folds "." and ".." parts, so an XDG_CONFIG_HOME of "/a/../cfg" gives
    // "/cfg/autostart".
    return (base / "autostart").lexically_normal().string();
}

std::string DesktopExecValue(const std::string& executable) {
    // An argument holding a reserved character is quoted; inside the quotes
    // ", `, $ and \ take a backslash. A literal % is always doubled.
    const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // One reserved character is enough to quote the whole value, so "/opt/my app/tv" is written
    // wrapped in double quotes.
    const bool quote = executable.find_first_of(reserved) != std::string::npos;
    std::string exec;
    if (quote) {
        exec.push_back('"');
    }
    for (const char c : executable) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            exec.push_back('\\');
        }
        exec.push_back(c);
        // A percent sign is doubled whether or not the value is quoted, so "/x%y" gives "/x%%y".
        if (c == '%') {
            exec.push_back('%');
        }
    }
    if (quote) {
        exec.push_back('"');
    }
    // The file's own escape for a backslash in a string value.
    std::string value;
    // This second pass doubles every backslash, including the ones added above. For a path like
    // /a\b, the first pass quotes it and escapes its backslash to two, and this pass turns those
    // two into four.
    for (const char c : exec) {
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return value;
}

std::string AutostartEntryText(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tallyvane\n"
           "Name[zh_CN]=互联网流量表\n"
           "Comment=Show the Internet download and upload speeds\n"
           "Exec=" +
           DesktopExecValue(executable) +
           "\n"
           "Icon=tallyvane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEntryAsksForStart(std::string_view text) {
    // Groups other than [Desktop Entry] are skipped, and a later [Desktop Entry] header enters
    // that group again. Only the exact lowercase values "true" and "false" turn the entry off.
    // Text with no such group, including empty text, counts as off.
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::istringstream lines{std::string(text)};
    for (std::string raw; std::getline(lines, raw);) {
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    return sawMainGroup;
}

// An empty dir leaves the path empty, which Enabled, Enable and XdgAutostart::Available all treat
// as having no folder.
AutostartEntry::AutostartEntry(std::filesystem::path dir, std::string executable)
    : m_path(dir.empty() ? std::filesystem::path() : std::move(dir) / kDesktopEntryFileName),
      m_executable(std::move(executable)) {}

bool AutostartEntry::Enabled() const {
    if (m_path.empty()) {
        return false;
    }
    std::ifstream file(m_path, std::ios::binary);
    if (!file) {
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return AutostartEntryAsksForStart(text);
}

bool AutostartEntry::Enable(std::wstring& problem) const {
    // A relative path, which a relative HOME would produce, is refused as well.
    if (m_path.empty() || !m_path.is_absolute()) {
        problem = L"no folder for the autostart entry (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    // A file name with a line end or another control character cannot be
    // written into an entry.
    for (const char c : m_executable) {
        // Bytes 0x80 and above pass the unsigned cast, so UTF-8 paths are accepted; only C0
        // controls and DEL are refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            problem =
                FromUtf8("the program's path cannot go into a desktop entry: " + m_executable);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::create_directories(m_path.parent_path(), error);
    if (error) {
        problem = Problem(m_path.parent_path(), error.message());
        return false;
    }
    // Written beside the entry and renamed over it, so that a desktop never
    // reads half an entry.
    const std::filesystem::path temporary = m_path.string() + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << AutostartEntryText(m_executable);
        file.close();
        // Checked after close so that a failure while flushing is also caught; the partial
        // temporary file is then removed.
        if (!file) {
            problem = Problem(temporary, std::error_code(errno, std::generic_category()).message());
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, m_path, error);
    if (error) {
        problem = Problem(m_path, error.message());
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

bool AutostartEntry::Disable(std::wstring& problem) const {
    if (m_path.empty()) {
        return true;  // no folder, so no entry
    }
    std::error_code error;
    std::filesystem::remove(m_path, error);
    if (error) {
        problem = Problem(m_path, error.message());
        return false;
    }
    return true;
}

namespace {

class XdgAutostart final : public AutostartService {
  public:
    explicit XdgAutostart(Host& host) : m_host(host) {}

    // Every call rebuilds the entry, so a change to XDG_CONFIG_HOME, HOME or the executable path
    // takes effect on the next call.
    bool Available() override { return !Entry().Path().empty(); }
    bool Enabled() override { return Entry().Enabled(); }
    bool Enable(std::wstring& problem) override { return Entry().Enable(problem); }
    bool Disable(std::wstring& problem) override { return Entry().Disable(problem); }
    std::wstring Where() override { return FromUtf8(Entry().Path().string()); }

  private:
    AutostartEntry Entry() {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        return AutostartEntry(AutostartDir(xdg != nullptr ? xdg : "", UserHome()),
                              ToUtf8(m_host.ExecutablePath()));
    }

    Host& m_host;
};

}  // namespace

std::unique_ptr<AutostartService> CreateXdgAutostart(Host& host) {
    return std::make_unique<XdgAutostart>(host);
}

}  // namespace tv
