// The namespace lab with tallyvane-cli to start in it: each test's meter
// keeps its settings and logs in a folder of its own.
#pragma once

#include <memory>
#include <string>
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

    TempDir home_;
};

}  // namespace tv::test
