/*
 * Translates English interface texts into Chinese through a fixed table of pairs when the
 * Localizer's language is Chinese. Otherwise, or when no pair matches, the text comes back
 * unchanged. LocalizeEach applies the same lookup to a list in order. LocalizeTableSize and
 * LocalizeKeysAreUnique report the table's size and whether any English key repeats, so a check
 * can keep the table consistent.
 */
#include "base/localize.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <set>

namespace tv {
namespace {

// The English text is the lookup key, matched exactly, case and punctuation included. "%s"
// placeholders appear in both texts, so a caller can format either one after the lookup.
struct TextPair {
    const wchar_t* english;
    const wchar_t* chinese;
};

// Keys match exactly, so "Up speed" and "Up Speed" are separate entries with different
// translations. For a repeated key only the first pair would ever be returned, which
// LocalizeKeysAreUnique reports.
constexpr std::array<TextPair, 70> kPairs{{
    {L"Tallyvane", L"互联网流量表"},
    {L"Down speed", L"下载速率"},
    {L"Up speed", L"上载速率"},
    {L"Name", L"名称"},
    {L"Send bytes", L"发送字节数"},
    {L"Recv bytes", L"接收字节数"},
    {L"Send speed", L"发送速度"},
    {L"Recv speed", L"接收速度"},
    {L"Processes internet traffic information", L"进程的互联网流量信息"},
    {L"Process Name", L"进程名"},
    {L"Protocol", L"协议"},
    {L"Local ip", L"本地IP地址"},
    {L"Local port", L"本地端口"},
    {L"Remote ip", L"远端IP地址"},
    {L"Remote port", L"远端端口"},
    {L"Status", L"状态"},
    {L"Are you sure to kill the process:\"%s\"?", L"请确认要终止这个\"%s\"进程？"},
    {L"Confirmation", L"确认"},
    {L"Sockets information", L"网络通讯Socket信息"},
    {L"End Process", L"强行终止进程"},
    {L"Refresh", L"刷新"},
    {L"Auto refresh", L"自动刷新"},
    {L"Up Speed", L"上行速率"},
    {L"Down Speed", L"下行速率"},
    {L"Show proccess infomation", L"显示进程互联网流量信息"},
    {L"Show sockets", L"显示网络Socket信息"},
    {L"Exit", L"退出"},
    {L"Show main Window", L"显示主窗口"},
    {L"Kill process failed.Maybe the process was exited.",
     L"终止进程失败，可能这个进程已经退出了。"},
    {L"Information", L"信息"},
    // The tray's check item that writes or removes the autostart entry.
    {L"Start with the desktop", L"随桌面启动"},
    {L"Start with Windows", L"随 Windows 启动"},  // its name on Windows
    // The row of the traffic no executable was found for.
    {L"[no owner/unattributed]", L"[无进程/未归属]"},
    // The tooltip's line while no interface faces the Internet.
    {L"No Internet-facing network interface", L"没有连接互联网的网络接口"},
    // Ending a process that was told to end and runs on.
    {L"The process is still running: it did not end when told to.",
     L"进程仍在运行：它没有按要求结束。"},
    // How traffic finds its executable (the unattributed row's tooltip).
    {L"Per-executable traffic is counted in the kernel", L"各程序的流量由内核逐包计数"},
    {L"Per-executable traffic comes from the socket tables", L"各程序的流量来自套接字表"},
    {L"not in the kernel", L"未在内核中计数"},
    {L"Traffic of no program: what the system sends for connections already closed, and "
     L"packets no socket sent or received.",
     L"不属于任何程序的流量：系统为已关闭的连接发送的数据包，以及没有套接字收发的数据包。"},
    {L"Traffic whose program was not found: connections closed before the tick, sockets the "
     L"meter may not look into, other protocols.",
     L"未找到所属程序的流量：在采样前已关闭的连接、无权查看的套接字、其他协议。"},
    // How the totals are counted (the terminal's start line, the About box).
    {L"Traffic is counted in the kernel", L"流量由内核计数"},
    {L"Traffic is captured with", L"流量捕获使用"},
    // The usage history: its window, menu item, views and notices.
    {L"Usage history", L"流量使用历史"},
    {L"This month", L"本月"},
    {L"This week", L"本周"},
    {L"Today", L"今天"},
    {L"Date", L"日期"},
    {L"Hour", L"小时"},
    {L"Month", L"月份"},
    {L"Downloaded", L"下载量"},
    {L"Uploaded", L"上传量"},
    {L"Total", L"合计"},
    {L"Limit", L"限额"},
    {L"Executables", L"可执行程序"},
    {L"Whole month", L"整月"},
    {L"This month's Internet use has reached 80% of the limit:",
     L"本月互联网流量已达到限额的80%："},
    {L"This month's Internet use has reached the limit:", L"本月互联网流量已达到限额："},
    {L"Another Tallyvane meter records the usage history; this one does not.",
     L"另一个互联网流量表正在记录流量使用历史；本流量表不记录。"},
    {L"The usage history is not recorded (Record=0 in config.ini).",
     L"不记录流量使用历史（config.ini 中 Record=0）。"},
    {L"The usage history is recorded again.", L"重新开始记录流量使用历史。"},
    {L"Usage history is not available in this build.", L"此版本不提供流量使用历史。"},
    {L"No usage history has been recorded yet.", L"尚未记录流量使用历史。"},
    {L"The usage history file is not a database, or is damaged: it is left as it is, and "
     L"nothing is recorded.",
     L"流量使用历史文件不是数据库或已损坏：文件保持原样，不再记录。"},
    {L"The usage history file belongs to another program: it is left as it is, and nothing is "
     L"recorded.",
     L"流量使用历史文件属于其他程序：文件保持原样，不再记录。"},
    {L"The usage history file was made by a newer Tallyvane: it is left as it is, and nothing "
     L"is recorded.",
     L"流量使用历史文件由较新版本的互联网流量表创建：文件保持原样，不再记录。"},
    {L"The usage history file was made by an older Tallyvane: the meter that records brings it "
     L"up to date.",
     L"流量使用历史文件由较旧版本的互联网流量表创建：正在记录的流量表会将其更新。"},
    {L"The usage history file cannot be written: nothing is recorded.",
     L"无法写入流量使用历史文件：不再记录。"},
    {L"Another program holds the usage history file locked: recording waits until it is free.",
     L"其他程序锁定了流量使用历史文件：等待其释放后再记录。"},
    {L"The disk is full: the usage history waits for room.",
     L"磁盘已满：流量使用历史等待有空间后再记录。"},
    {L"The usage history cannot be recorded.", L"无法记录流量使用历史。"},
}};

}  // namespace

// The result has one string per input pointer, in the same order, each converted to a wide string
// on its way into Localize.
std::vector<std::wstring> Localizer::LocalizeEach(std::span<const wchar_t* const> texts) const {
    std::vector<std::wstring> localized;
    localized.reserve(texts.size());
    for (const wchar_t* text : texts) {
        localized.push_back(Localize(text));
    }
    return localized;
}

std::wstring Localizer::Localize(const std::wstring& text) const {
    // With two languages, this returns English callers their text unchanged, without scanning the
    // table.
    if (m_language != DisplayLanguage::kChinese) {
        return text;
    }
    // A few dozen keys: a scan costs less than building and guarding a map.
    for (const TextPair& pair : kPairs) {
        if (text == pair.english) {
            return pair.chinese;
        }
    }
    return text;
}

std::size_t LocalizeTableSize() {
    // Fixed by the array's declared element count.
    return kPairs.size();
}

bool LocalizeKeysAreUnique() {
    // A set insertion reports false when a key is already present, so all_of stops at the first
    // repeat; a table with no pairs counts as unique.
    std::set<std::wstring> keys;
    return std::all_of(kPairs.begin(), kPairs.end(),
                       [&](const TextPair& pair) { return keys.insert(pair.english).second; });
}

}  // namespace tv
