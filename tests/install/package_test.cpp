// The Debian package, for real: built from this build tree with CPack,
// checked by lintian, installed with dpkg into this system, used by an
// unprivileged user (the terminal meter captures through the capability the
// package gives it, inside a network namespace of the test's own; a member of
// the group tallyvane has owners counted in the kernel through the loader),
// and purged again, always, leaving nothing behind (the group it made too). Needs root and network
// namespaces (CI); skips elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

constexpr const char* kPackage = "tallyvane";

bool PackageInstalled() {
    const test::ProcessResult status =
        test::RunCommand({"dpkg-query", "-W", "-f=${db:Status-Status}", kPackage});
    return status.exitCode == 0 && status.output != "not-installed" && !status.output.empty();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool GroupExists(const char* group) {
    return test::RunCommand({"getent", "group", group}).exitCode == 0;
}

// Purges the package when the test ends, however it ends, and removes the
// group its installation made (a purge leaves it, as files may belong to it).
class PurgeAtEnd {
  public:
    ~PurgeAtEnd() {
        test::RunCommand({"dpkg", "--purge", kPackage}, 120000);
        if (!m_groupWasThere && GroupExists("tallyvane")) {
            test::RunCommand({"groupdel", "tallyvane"});
        }
    }

  private:
    bool m_groupWasThere = GroupExists("tallyvane");
};

class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "skipped: installing a package needs root (CI runs as root)";
        }
        for (const char* tool : {"dpkg", "cpack", "setpriv", "getcap", "desktop-file-validate"}) {
            if (test::RunCommand({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0) {
                GTEST_SKIP() << "skipped: " << tool << " is missing (scripts/setup installs it)";
            }
        }
        // Never overwrite or remove a copy someone installed on purpose.
        if (PackageInstalled() || std::filesystem::exists("/usr/bin/tallyvane-cli")) {
            GTEST_SKIP() << "skipped: Tallyvane is already installed on this system";
        }
        lab_ = test::NetnsLab::Create();
        if (!lab_) {
            GTEST_SKIP() << "skipped: " << test::NetnsLab::SkipReason();
        }
    }

    std::unique_ptr<test::NetnsLab> lab_;
    test::TempDir dir_;
};

TEST_F(PackageTest, InstallsGrantsCaptureToAnyUserAndPurgesWithoutATrace) {
    // 1. Built from the built tree (no second compile), clean for lintian.
    const test::ProcessResult built = test::RunCommand(
        {"cpack", "--config", TALLYVANE_BUILD_DIR "/CPackConfig.cmake", "-B", dir_.Path().string()},
        300000);
    ASSERT_EQ(built.exitCode, 0) << built.output << built.errors;
    std::string architecture = test::RunCommand({"dpkg", "--print-architecture"}).output;
    architecture.erase(architecture.find_last_not_of('\n') + 1);
    const std::string deb = (dir_.Path() / (std::string(kPackage) + "_" + TALLYVANE_VERSION + "_" +
                                            architecture + ".deb"))
                                .string();
    std::string debFile;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        if (entry.path().extension() == ".deb") {
            debFile = entry.path().string();
        }
    }
    ASSERT_FALSE(debFile.empty()) << built.output;
    EXPECT_EQ(debFile, deb);
    const test::ProcessResult depends =
        test::RunCommand({"dpkg-deb", "--field", debFile, "Depends"});
    // Computed from the binaries: the capture library and Qt, and setcap.
    EXPECT_NE(depends.output.find("libpcap0.8"), std::string::npos) << depends.output;
    EXPECT_NE(depends.output.find("libqt6widgets6"), std::string::npos) << depends.output;
    EXPECT_NE(depends.output.find("libcap2-bin"), std::string::npos) << depends.output;
    EXPECT_NE(depends.output.find("adduser"), std::string::npos) << depends.output;
    if (test::RunCommand({"sh", "-c", "command -v lintian"}).exitCode == 0) {
        const test::ProcessResult lint =
            test::RunCommand({"lintian", "--fail-on", "error", debFile}, 300000);
        EXPECT_EQ(lint.exitCode, 0) << lint.output << lint.errors;
        EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;
    }
    const std::vector<std::string> contents =
        Lines(test::RunCommand({"sh", "-c",
                                "dpkg-deb --fsys-tarfile '" + debFile +
                                    "' | tar -t | sed 's|^\\./|/|' | grep -v '/$'"})
                  .output);
    ASSERT_GT(contents.size(), 10u);

    // 2. Installed: the capability is on the installed programs only.
    PurgeAtEnd purge;
    const test::ProcessResult installed = test::RunCommand({"dpkg", "-i", debFile}, 120000);
    ASSERT_EQ(installed.exitCode, 0) << installed.output << installed.errors;
    for (const char* program : {"/usr/bin/tallyvane-cli", "/usr/bin/tallyvane"}) {
        const test::ProcessResult caps = test::RunCommand({"getcap", program});
        EXPECT_NE(caps.output.find("cap_net_raw=ep"), std::string::npos)
            << program << ": " << caps.output << caps.errors;
    }
    EXPECT_EQ(test::RunCommand({"getcap", TALLYVANE_CLI_PATH}).output, "");
    // The loader: for root and the group tallyvane alone, with the rights to
    // load kernel programs.
    constexpr const char* kLoader = "/usr/libexec/tallyvane/tallyvane-loader";
    EXPECT_TRUE(GroupExists("tallyvane"));
    const test::ProcessResult mode = test::RunCommand({"stat", "-c", "%a %U %G", kLoader});
    EXPECT_EQ(mode.output, "750 root tallyvane\n") << mode.errors;
    const test::ProcessResult loaderCaps = test::RunCommand({"getcap", kLoader});
    for (const char* capability : {"cap_bpf", "cap_perfmon", "cap_net_admin"}) {
        EXPECT_NE(loaderCaps.output.find(capability), std::string::npos) << loaderCaps.output;
    }
    EXPECT_NE(loaderCaps.output.find("=ep"), std::string::npos) << loaderCaps.output;

    // 3. An unprivileged user captures through it, in a network of our own,
    // and reads the socket tables (which need no capability at all).
    const test::InternetTopology topo = lab_->BuildInternetTopology();
    ::chmod(dir_.Path().c_str(), 0777);
    const auto asNobody = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", "/usr/bin/tallyvane-cli"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto child = test::ChildProcess::Start(test::NetnsLab::InNamespace(topo.host, argv),
                                               {"TALLYVANE_HOME=" + dir_.Path().string()});
        return child ? child->Wait(30000) : test::ProcessResult{};
    };
    const test::ProcessResult run = asNobody({"--json", "--processes", "--ticks", "2"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.errors.find("Monitoring interface " + topo.hostIf), std::string::npos)
        << run.errors;
    EXPECT_NE(run.output.find("\"tick\":2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"processes\":"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"summary\":true"), std::string::npos) << run.output;
    // Not in the group: owners from the socket tables, and the meter says why.
    EXPECT_NE(run.errors.find("comes from the socket tables (not in the kernel: this user may "
                              "not run /usr/libexec/tallyvane/tallyvane-loader"),
              std::string::npos)
        << run.errors;
    // A member of the group has them counted in the kernel (nsenter keeps the
    // machine's mounts, and with them the cgroup hierarchy).
    std::string gid = test::RunCommand({"sh", "-c", "getent group tallyvane | cut -d: -f3"}).output;
    gid.erase(gid.find_last_not_of('\n') + 1);
    auto member = test::ChildProcess::Start(
        {"nsenter", "--net=/run/netns/" + topo.host, "setpriv", "--reuid=65534", "--regid=65534",
         "--groups=" + gid, "/usr/bin/tallyvane-cli", "--json", "--processes", "--ticks", "2"},
        {"TALLYVANE_HOME=" + dir_.Path().string()});
    ASSERT_TRUE(member);
    const test::ProcessResult counted = member->Wait(30000);
    EXPECT_EQ(counted.exitCode, 0) << counted.errors;
    EXPECT_NE(counted.errors.find("Per-executable traffic is counted in the kernel"),
              std::string::npos)
        << counted.errors;
    EXPECT_NE(counted.output.find("\"attribution\":\"kernel\""), std::string::npos)
        << counted.output;
    const test::ProcessResult sockets = asNobody({"--sockets", "--json"});
    EXPECT_EQ(sockets.exitCode, 0) << sockets.errors;
    EXPECT_EQ(sockets.output.substr(0, 1), "[") << sockets.output;

    // 4. The desktop finds the entry, the programs and the manual pages.
    const test::ProcessResult entry =
        test::RunCommand({"desktop-file-validate", "/usr/share/applications/tallyvane.desktop"});
    EXPECT_EQ(entry.exitCode, 0) << entry.output << entry.errors;
    EXPECT_EQ(test::RunCommand({"env", "-u", "DISPLAY", "tallyvane", "--version"}).output,
              std::string("tallyvane ") + TALLYVANE_VERSION + "\n");
    EXPECT_EQ(test::RunCommand({"man", "-w", "tallyvane-cli"}).output,
              "/usr/share/man/man1/tallyvane-cli.1.gz\n");

    // 5. Purged: nothing of it is left.
    const test::ProcessResult purged = test::RunCommand({"dpkg", "--purge", kPackage}, 120000);
    EXPECT_EQ(purged.exitCode, 0) << purged.output << purged.errors;
    EXPECT_FALSE(PackageInstalled());
    for (const std::string& path : contents) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
    }
    EXPECT_FALSE(std::filesystem::exists("/usr/share/doc/tallyvane"));
}

}  // namespace
}  // namespace tv
