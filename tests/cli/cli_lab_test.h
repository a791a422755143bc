// The namespace lab with tallyvane-cli to start in it: each test's meter
// keeps its settings and logs in a folder of its own.
#pragma once

#include <signal.h>
#include <sys/stat.h>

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

    // A copy of tallyvane-cli in the test's home that holds exactly the file
    // capabilities caps ("cap_net_raw+ep"), for a user without rights to run;
    // empty with why when setcap cannot be had here. The home is opened to
    // every user.
    std::string CopyWithCapabilities(const std::string& caps, std::string& why) {
        ::chmod(home_.Path().c_str(), 0777);
        const std::string copy = (home_.Path() / "tallyvane-cli").string();
        if (RunCommand({"cp", TALLYVANE_CLI_PATH, copy}).exitCode != 0) {
            why = "cannot copy tallyvane-cli";
            return {};
        }
        const ProcessResult granted = RunCommand({"setcap", caps, copy});
        if (granted.exitCode != 0) {
            why = "setcap is unavailable here: " + granted.errors;
            return {};
        }
        return copy;
    }

    // program with args inside the namespace ns, as user nobody.
    std::unique_ptr<ChildProcess> StartAsNobody(const std::string& ns, const std::string& program,
                                                std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program});
        return ChildProcess::Start(NetnsLab::InNamespace(ns, args),
                                   {"TALLYVANE_HOME=" + home_.Path().string()});
    }

    TempDir home_;
};

}  // namespace tv::test
