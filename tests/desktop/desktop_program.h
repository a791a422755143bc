// The real tallyvane on a test desktop: its own home and runtime directories,
// its settings, never Qt's offscreen platform, and an end by a termination
// request as a session's logout would send it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv::test {

struct ProgramSettings {
    std::string language;      // [System] Language: "en" or "cn"; empty: the default
    std::string translucency;  // [Tallyvane] Translucency; empty: the default
    std::string logLevel;      // RunnelLog.ini's LogLevel; empty: the default
};

// A home (TALLYVANE_HOME) and a runtime directory (XDG_RUNTIME_DIR, where the
// single-instance guard lives); copies that share them meet each other.
class ProgramDirs {
  public:
    void Write(const ProgramSettings& settings) const;
    std::vector<std::string> Env() const;
    // The log's text so far (the ring of UTF-16 files, oldest first).
    std::wstring LogText() const;

  private:
    TempDir home_;
    TempDir runtime_;
};

// "NAME=value" entries: env with those of more added, replacing any of the
// same name.
std::vector<std::string> WithEnv(std::vector<std::string> env,
                                 const std::vector<std::string>& more);

// The sanitizer options a program started by these tests runs with (the
// caller's own, extended).
std::vector<std::string> SanitizerEnv();

// Starts the program with the desktop's environment and the directories';
// the variables named in unset (the other desktop's, Qt's platform where the
// default is meant) are removed first.
std::unique_ptr<ChildProcess> StartProgram(const std::string& program,
                                           const std::vector<std::string>& unset,
                                           const std::vector<std::string>& env);
// True until the process has ended (a zombie has ended).
bool Alive(pid_t pid);
// Sends SIGTERM and waits for the end.
ProcessResult EndProgram(ChildProcess& program);
// Whether capture can start here: the terminal meter tries once (cached).
// Where it cannot, the desktop meter says why in a message box at its first
// ticks.
bool CaptureStartsHere();

}  // namespace tv::test
