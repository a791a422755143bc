// The user's desktop autostart entry (the XDG autostart rule): a desktop entry
// file in $XDG_CONFIG_HOME/autostart/ (by default ~/.config/autostart/) that
// a desktop reads at log-in to start the program. The file itself is the
// setting: "Start with the desktop" is on while an entry there asks for a
// start, and nothing else records it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/autostart.h"
#include "platform/host.h"

namespace tv {

// The entry's file name, the same as the installed application entry's.
inline constexpr const char* kDesktopEntryFileName = "tallyvane.desktop";

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is absolute (a relative one
// is ignored, as the rule says), else <home>/.config/autostart; empty when
// there is no home either.
std::string AutostartDir(const std::string& xdgConfigHome, const std::string& userHome);

// The text of an entry that starts the program at `executable` (an absolute
// path, UTF-8), quoted and escaped as the desktop entry rules want.
std::string AutostartEntryText(const std::string& executable);

// The Exec value that runs `executable` with no arguments, as written in a
// desktop entry file (quoting of the Exec key, then the file's escapes).
std::string DesktopExecValue(const std::string& executable);

// Whether an entry's text asks the desktop to start it: it has a
// [Desktop Entry] group whose Hidden is not true and whose
// X-GNOME-Autostart-enabled is not false (the switches desktops use to turn
// an entry off without removing it).
bool AutostartEntryAsksForStart(std::string_view text);

class AutostartEntry {
  public:
    // The entry in folder `dir` (AutostartDir's answer) for the program at
    // `executable`.
    AutostartEntry(std::filesystem::path dir, std::string executable);

    // Empty when there is no folder (no home): then always off.
    const std::filesystem::path& Path() const { return m_path; }
    // Read from the file each time: a missing or unreadable file is off.
    bool Enabled() const;
    // Writes the entry (the folder too when missing), replacing any entry of
    // that name; false with the path and the system's error in problem.
    bool Enable(std::wstring& problem) const;
    // Removes the entry; a missing entry is already off.
    bool Disable(std::wstring& problem) const;

  private:
    std::filesystem::path m_path;
    std::string m_executable;
};

// "Start with the desktop" as the user's entry: in the folder that
// XDG_CONFIG_HOME and HOME name when it is used, for the running executable.
std::unique_ptr<AutostartService> CreateXdgAutostart(Host& host);

}  // namespace tv
