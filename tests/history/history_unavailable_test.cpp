// A build without a database keeps no history: the meter says so once and
// measures on; the views answer with the same reason.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "history/history_keeper.h"
#include "history/history_texts.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

TEST(HistoryUnavailable, TheMeterSaysSoOnceAndRunsOn) {
    test::FakeHost host;
    test::TempDir home;
    HistoryOptions options;
    options.folder = home.WideDir();
    options.writeInterval = std::chrono::hours(1);
    std::mutex mutex;
    std::vector<std::wstring> said;
    HistoryKeeper keeper(
        host, options,
        [](const std::wstring&, HistoryAccess) {
            HistoryOpenResult none;
            none.error = HistoryError{HistoryProblem::kUnavailable, L""};
            return none;
        },
        [] { return std::int64_t{1715342400}; },
        [&](const std::wstring& line) {
            std::lock_guard lock(mutex);
            said.push_back(line);
        });
    ASSERT_TRUE(keeper.Start());
    MeterSnapshot s;
    s.interfaceName = "eth0";
    s.downTotal = 1000;
    keeper.Take(s);
    EXPECT_FALSE(keeper.WriteNow());
    EXPECT_FALSE(keeper.WriteNow());  // asked again: said once
    // It takes no history lock: a meter that can record is not kept from it.
    EXPECT_EQ(host.TryLockFile(options.folder + kHistoryLockFileName).result,
              FileLockResult::kAcquired);
    EXPECT_EQ(keeper.Status().recording, HistoryRecording::kProblem);
    EXPECT_EQ(keeper.Status().error.problem, HistoryProblem::kUnavailable);
    std::promise<HistoryError> answer;
    keeper.Ask([&](HistoryQuery* query, const HistoryError& error) {
        EXPECT_EQ(query, nullptr);
        answer.set_value(error);
    });
    EXPECT_EQ(answer.get_future().get().problem, HistoryProblem::kUnavailable);
    keeper.Stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(said, std::vector<std::wstring>{HistoryProblemText(HistoryProblem::kUnavailable)});
}

}  // namespace
}  // namespace tv
