/*
 * Checks the Linux host services against the system itself: the tick count against CLOCK_BOOTTIME,
 * the executable path against /proc/self/exe, the home directory taken from TALLYVANE_HOME, the
 * pure rule ChooseHomeDir, and the locale id read from LC_ALL, LC_MESSAGES and LANG. Every test
 * shares one SystemPlatform and the one process environment, so tests that change a variable do it
 * through ScopedEnv, which puts the old value back when its scope ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "base/wide_text.h"
#include "platform/linux/home_dir.h"
#include "platform/system_platform.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// The real platform's services, built once for this program.
SystemPlatform& System() {
    // A function-local static is built on the first call and then shared by every test in this
    // program.
    static SystemPlatform platform;
    return platform;
}

// Sets (or unsets, for nullopt) an environment variable for a scope.
class ScopedEnv {
  public:
    // The old value is copied before the change so the destructor can restore it. Only the name
    // pointer is kept, so the name must outlive the object; every caller here passes a string
    // literal.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores exactly the earlier state: the old value if there was one, otherwise no variable at
    // all. Nested ScopedEnvs undo in reverse order of construction, which is what C++ scopes give.
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The expected value is read first, so the host's tick normally comes out equal or a little later.
// Example: tv_sec 5000000 gives 5,000,000,000 ms, and cut to 32 bits that is 705,032,704. A tick
// earlier than expected wraps to a huge difference and fails the 60 s bound.
TEST(LinuxHost, TickCountIsMillisecondsSinceBootCutTo32Bits) {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto expected = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + now.tv_nsec / 1000000u);
    const std::uint32_t tick = System().GetHost().TickCount();
    // Differences of wrapping tick counts are taken modulo 2^32.
    EXPECT_LT(static_cast<std::uint32_t>(tick - expected), 60000u);
}

// canonical resolves the /proc symlink, so the host must report the fully resolved path.
TEST(LinuxHost, ExecutablePathIsThisProgram) {
    const std::wstring path = System().GetHost().ExecutablePath();
    EXPECT_EQ(ToUtf8(path), std::filesystem::canonical("/proc/self/exe").string());
}

// Neither a nor b exists yet, so the host has to create both levels. The returned directory
// carries a trailing slash that the variable lacked.
TEST(LinuxHost, ExplicitHomeIsCreatedAndEndsInASeparator) {
    test::TempDir dir;
    const std::string home = (dir.Path() / "a" / "b").string();
    ScopedEnv env("TALLYVANE_HOME", home);
    EXPECT_EQ(System().GetHost().HomeDir(), FromUtf8(home + "/"));
    EXPECT_TRUE(std::filesystem::is_directory(home));
    EXPECT_EQ(System().GetHost().HomeDirProblem(), L"");
}

// A regular file sits where a directory is needed, so making the path fails with ENOTDIR, whose
// system message is the text looked for below.
TEST(LinuxHost, AHomeThatCannotBeMadeIsExplainedWithItsPathAndError) {
    test::TempDir dir;
    std::ofstream(dir.File("a-file")) << "";
    const std::string home = dir.File("a-file").string() + "/home";
    ScopedEnv env("TALLYVANE_HOME", home);
    const std::wstring problem = System().GetHost().HomeDirProblem();
    EXPECT_NE(problem.find(FromUtf8(home + "/")), std::wstring::npos) << problem;
    EXPECT_NE(problem.find(L"Not a directory"), std::wstring::npos) << problem;
}

// By the cases: a non-empty first field wins and gets a trailing slash. Otherwise the second is
// used when the third is true, unless it is /usr/bin/; then a usable fourth gets tallyvane/
// appended. A relative or empty fourth falls back to the fifth plus .local/share/tallyvane/, and
// all-empty inputs give ./.
TEST(LinuxHost, HomeDirRule) {
    struct Case {
        HomeDirInputs inputs;
        const char* expected;
    };
    const Case cases[] = {
        {{"/srv/tv", "/opt/tv/", true, "/data", "/home/u"}, "/srv/tv/"},
        {{"/srv/tv/", "/opt/tv/", true, "/data", "/home/u"}, "/srv/tv/"},
        {{"", "/opt/tv/", true, "/data", "/home/u"}, "/opt/tv/"},
        // An installed program never writes into the system's folder, even as root.
        {{"", "/usr/bin/", true, "/data", "/home/u", true}, "/data/tallyvane/"},
        {{"", "/usr/bin/", true, "", "/root", true}, "/root/.local/share/tallyvane/"},
        {{"", "/usr/bin/", false, "/data", "/home/u"}, "/data/tallyvane/"},
        {{"", "/usr/bin/", false, "relative", "/home/u"}, "/home/u/.local/share/tallyvane/"},
        {{"", "/usr/bin/", false, "", "/home/u"}, "/home/u/.local/share/tallyvane/"},
        {{"", "", false, "", ""}, "./"},
    };
    // No trace names the failing case; the failure message shows only the two values.
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseHomeDir(c.inputs), c.expected);
    }
}

// The first variable that is set and not empty decides. "C" gives the same id as having none set.
TEST(LinuxHost, SystemLocaleFromTheFirstSetVariable) {
    struct Case {
        std::optional<std::string> all, messages, lang;
        std::uint32_t lcid;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", 2052},
        {"", "zh_TW.UTF-8", "zh_CN.UTF-8", 1028},  // empty counts as unset
        {std::nullopt, std::nullopt, "zh_HK.UTF-8", 3076},
        {std::nullopt, std::nullopt, "zh_SG", 4100},
        {"C", "zh_CN.UTF-8", "zh_CN.UTF-8", 1033},
        {std::nullopt, std::nullopt, std::nullopt, 1033},
    };
    // The three ScopedEnvs are destroyed at the end of each iteration, so every case starts from
    // the original environment.
    for (const auto& c : cases) {
        ScopedEnv all("LC_ALL", c.all);
        ScopedEnv messages("LC_MESSAGES", c.messages);
        ScopedEnv lang("LANG", c.lang);
        // The LANG value, or "-" when unset, tells which case failed.
        EXPECT_EQ(System().GetHost().SystemDefaultLcid(), c.lcid) << c.lang.value_or("-");
    }
}

}  // namespace
}  // namespace tv
