#include "desktop/desktop_program.h"

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace tv::test {

void ProgramDirs::Write(const ProgramSettings& s) const {
    std::string ini;
    if (!s.language.empty()) {
        ini += "[System]\nLanguage=" + s.language + "\n";
    }
    if (!s.translucency.empty()) {
        ini += "[Tallyvane]\nTranslucency=" + s.translucency + "\n";
    }
    home_.WriteFile("config.ini", ini);
    if (!s.logLevel.empty()) {
        home_.WriteFile("RunnelLog.ini", "[RunnelLog]\nLogLevel=" + s.logLevel + "\n");
    }
}

std::vector<std::string> ProgramDirs::Env() const {
    return {"TALLYVANE_HOME=" + home_.Path().string(),
            "XDG_RUNTIME_DIR=" + runtime_.Path().string()};
}

std::wstring ProgramDirs::LogText() const {
    std::wstring text;
    for (const char* name : {"log1.txt", "log2.txt", "log3.txt"}) {
        text += FromUtf16LeBytes(home_.ReadFile(name));
    }
    return text;
}

std::vector<std::string> WithEnv(std::vector<std::string> env,
                                 const std::vector<std::string>& more) {
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (const auto& entry : more) {
        std::erase_if(env, [&](const std::string& e) { return nameOf(e) == nameOf(entry); });
        env.push_back(entry);
    }
    return env;
}

std::unique_ptr<ChildProcess> StartProgram(const std::string& program,
                                           const std::vector<std::string>& unset,
                                           const std::vector<std::string>& env) {
    // env(1) execs the program in its own place: the process id stays.
    std::vector<std::string> argv{"env"};
    for (const auto& name : unset) {
        argv.insert(argv.end(), {"-u", name});
    }
    argv.push_back(program);
    return ChildProcess::Start(argv, WithEnv(env, SanitizerEnv()));
}

std::vector<std::string> SanitizerEnv() {
    const auto extended = [](const char* name, const std::string& option) {
        const char* now = std::getenv(name);
        return std::string(name) + "=" + (now != nullptr ? std::string(now) + ":" : "") + option;
    };
    // In the thread-checker build the program's Qt threads (the X event
    // reader, the thread pool) hand memory over through Qt's own locks, which
    // the checker cannot see: only what our instrumented code does is checked.
    // The leak checker leaves alone what the window system's libraries keep.
    return {extended("TSAN_OPTIONS", "ignore_noninstrumented_modules=1"),
            extended("LSAN_OPTIONS",
                     "suppressions=" TALLYVANE_SOURCE_DIR "/tests/desktop/third_party_leaks.supp")};
}

bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // "pid (name) S ...": the state follows the name's closing parenthesis.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

ProcessResult EndProgram(ChildProcess& program) {
    program.Signal(SIGTERM);
    return program.Wait(15000);
}

bool CaptureStartsHere() {
    static const bool starts = [] {
        TempDir home;
        auto cli = ChildProcess::Start({TALLYVANE_CLI_PATH, "--ticks", "1"},
                                       {"TALLYVANE_HOME=" + home.Path().string()});
        return cli && cli->Wait(20000).exitCode == 0;
    }();
    return starts;
}

}  // namespace tv::test
