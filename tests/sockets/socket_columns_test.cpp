// The sockets list's and the per-executable list's columns.
#include "sockets/socket_columns.h"

#include <gtest/gtest.h>

#include "platform/socket_tables.h"
#include "process/process_columns.h"
#include "support/ipv4_packet.h"

namespace tv {
namespace {

// Each of the seven columns first gets clientWidth / 7. At 490 that is 70 each, and at 489 it is
// 69 each, which is under the cap. At 700 the share is 100. Protocol and local port stop at 70,
// and the 60 they give up go to the name: 100 + 60 = 160. At 706 the share is still 100, with 6
// left over. Zero and negative widths give all zeros.
TEST(SocketColumns, NarrowColumnsStopAt70AndGiveTheRestToTheName) {
    struct Case {
        int clientWidth;
        std::array<int, 7> widths;
    };
    const Case cases[] = {
        {490, {70, 70, 70, 70, 70, 70, 70}},
        {489, {69, 69, 69, 69, 69, 69, 69}},
        {700, {160, 70, 100, 70, 100, 100, 100}},
        {706, {160, 70, 100, 70, 100, 100, 100}},  // the remainder of the division is left over
        {0, {0, 0, 0, 0, 0, 0, 0}},
        {-5, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SocketColumnWidths(c.clientWidth), c.widths) << c.clientWidth;
    }
}

TEST(ProcessColumns, AFifthEach) {
    // 503 / 5 = 100 with 3 left unassigned, and 4 / 5 rounds down to 0 for every column.
    EXPECT_EQ(ProcessColumnWidths(503), (std::array<int, 5>{100, 100, 100, 100, 100}));
    EXPECT_EQ(ProcessColumnWidths(4), (std::array<int, 5>{0, 0, 0, 0, 0}));
}

TEST(SocketColumns, HeadingsAndTextsInColumnOrder) {
    // Each heading is written as name,width and the pairs are joined with semicolons. The Chinese
    // check reads only the first heading: seven characters, counting its width and separator.
    EXPECT_EQ(SocketHeadingsSpec(Localizer(DisplayLanguage::kEnglish)),
              L"Process Name,70;Protocol,70;Local ip,70;Local port,70;Remote ip,70;"
              L"Remote port,70;Status,70");
    EXPECT_EQ(SocketHeadingsSpec(Localizer(DisplayLanguage::kChinese)).substr(0, 7), L"进程名,70;");

    SocketRow row;
    row.strProcessName = L"sshd";
    row.dwPid = 812;
    row.bTcp = true;
    row.dwLocalAddr = test::Ip("198.51.100.2");
    row.dwLocalPort = 22;
    row.dwRemoteAddr = test::Ip("203.0.113.9");
    row.dwRemotePort = 50123;
    row.dwState = kTcpEstablished;
    EXPECT_EQ(SocketRowTexts(row),
              (std::vector<std::wstring>{L"sshd", L"TCP", L"198.51.100.2", L"22", L"203.0.113.9",
                                         L"50123", L"ESTABLISHED "}));

    // The same socket is the same endpoints of the same process; the state may change.
    SocketRow later = row;
    // SameSocket ignores the state but compares the owner pid and the endpoints, so a new pid or a
    // new remote port makes another socket.
    later.dwState = kTcpCloseWait;
    EXPECT_TRUE(SameSocket(row, later));
    later.dwPid = 813;
    EXPECT_FALSE(SameSocket(row, later));
    later = row;
    later.dwRemotePort = 50124;
    EXPECT_FALSE(SameSocket(row, later));
}

}  // namespace
}  // namespace tv
