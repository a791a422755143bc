// The capability sets of a thread: cut at start, raised around a use, given up
// for good; each on a thread of its own, as capabilities belong to a thread.
#include "platform/linux/capabilities.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tv::linux_os {
namespace {

ThreadCapabilities Now() {
    ThreadCapabilities sets;
    EXPECT_TRUE(ReadThreadCapabilities(sets));
    return sets;
}

TEST(CapabilitiesTest, KeptRaisedAroundAUseAndGivenUp) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, which starts with every capability";
    }
    std::thread([] {
        std::string problem;
        ASSERT_TRUE(KeepOnlyPermitted(ServiceCapabilities(), problem)) << problem;
        EXPECT_EQ(Now().effective, 0u);
        EXPECT_EQ(Now().permitted, ServiceCapabilities());
        {
            const RaisedCapabilities capture(kCaptureCapabilities | CapabilitySet{1}
                                                                        << CAP_SYS_ADMIN);
            // Only what is permitted comes into force.
            EXPECT_EQ(Now().effective, kCaptureCapabilities);
            {
                const RaisedCapabilities again(kCaptureCapabilities | kEndAnyProcessCapabilities);
                EXPECT_EQ(Now().effective, kCaptureCapabilities | kEndAnyProcessCapabilities);
            }
            // The inner scope lowers what it raised, not what it found.
            EXPECT_EQ(Now().effective, kCaptureCapabilities);
        }
        EXPECT_EQ(Now().effective, 0u);
        // A thread made now starts with nothing in force.
        std::thread([] { EXPECT_EQ(Now().effective, 0u); }).join();
        DropAllCapabilitiesOfThisThread();
        EXPECT_EQ(Now().permitted, 0u);
        const RaisedCapabilities none(kCaptureCapabilities);
        EXPECT_EQ(Now().effective, 0u);
    }).join();
    // Another thread's cut leaves this one as it was.
    EXPECT_NE(Now().effective, 0u);
}

}  // namespace
}  // namespace tv::linux_os
