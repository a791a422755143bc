// Resident memory of the desktop program left idle for a minute: starts
// `tallyvane` (offscreen unless QT_QPA_PLATFORM says otherwise, in a private
// home and runtime directory), waits, reads VmRSS and VmHWM, ends it.
// TALLYVANE_IDLE_SECONDS shortens the wait for a quick look.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

double StatusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1));
        }
    }
    return -1;
}

void BM_IdleDesktopResidentMemory(benchmark::State& state) {
    const char* seconds = std::getenv("TALLYVANE_IDLE_SECONDS");
    const int wait = seconds != nullptr ? std::atoi(seconds) : 60;
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("tallyvane-idle-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("TALLYVANE_HOME", home.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
            setenv("QT_QPA_PLATFORM",
                   std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen",
                   1);
            execl(TALLYVANE_GUI_PATH, "tallyvane", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::seconds(wait));
        state.counters["VmRSS_MiB"] = StatusKiB(pid, "VmRSS") / 1024.0;
        state.counters["VmHWM_MiB"] = StatusKiB(pid, "VmHWM") / 1024.0;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_IdleDesktopResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
