// The namespace lab with tallyvane-cli to start in it: each test's meter
// keeps its settings and logs in a folder of its own.
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/internet_lab_test.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv::test {

class CliLabTest : public InternetLabTest {
  protected:
    // tallyvane-cli with args, started inside the namespace ns.
    std::unique_ptr<ChildProcess> StartMeter(const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), TALLYVANE_CLI_PATH);
        return ChildProcess::Start(NetnsLab::InNamespace(ns, args),
                                   {"TALLYVANE_HOME=" + home_.Path().string()});
    }

    // Lets a last tick of the meter come, then interrupts it and waits for
    // its end (its summary and exit code).
    static ProcessResult StopAfterATick(ChildProcess& meter) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        meter.Signal(SIGINT);
        return meter.Wait(10000);
    }

    TempDir home_;
};

}  // namespace tv::test
