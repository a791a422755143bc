// A logger of its own for each test: a temporary home, a private block name
// on an in-process host, and a thread that only ticks when the test asks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/wide_text.h"
#include "log/logger.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace tv::test {

class LoggerTest : public ::testing::Test {
  protected:
    LoggerTest() {
        host_.homeDir = dir_.WideDir();
        options_.directory = dir_.WideDir();
        options_.sharedMemoryName = L"tvtest_log_" + FromUtf8(UniqueSuffix());
        options_.tickPeriod = std::chrono::hours(1);  // no ticks unless a test wants them
        options_.reopenDelay = std::chrono::milliseconds(5);
    }

    Logger& Make() {
        logger_ = std::make_unique<Logger>(host_, options_);
        return *logger_;
    }

    // The text of a log file after its byte-order mark; empty when missing.
    std::wstring LogText(const std::string& name = "log1.txt") const {
        const std::string bytes = dir_.ReadFile(name);
        if (bytes.size() < 2) {
            return {};
        }
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << name;
        return FromUtf16LeBytes(bytes.substr(2));
    }

    TempDir dir_;
    FakeHost host_;
    LoggerOptions options_;
    std::unique_ptr<Logger> logger_;
};

}  // namespace tv::test
