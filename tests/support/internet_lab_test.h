// A test fixture that builds the standard test network in fresh namespaces
// before each test, and skips the test with the reason when namespaces cannot
// be made here (not root, no iproute2).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/netns.h"

namespace tv::test {

class InternetLabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lab_ = NetnsLab::Create();
        if (!lab_) {
            GTEST_SKIP() << "skipped: " << NetnsLab::SkipReason();
        }
        topo_ = lab_->BuildInternetTopology();
    }

    std::unique_ptr<NetnsLab> lab_;
    InternetTopology topo_;
};

}  // namespace tv::test
