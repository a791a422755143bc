/*
 * Reads process facts directly from /proc. It visits process ids by walking /proc's numeric
 * entries, names a process by its exe link or its comm file, and parses its start time out of the
 * stat line. It also maps socket inodes to a process and descriptor that hold them by reading
 * every /proc/<pid>/fd link. The helpers at the top parse numeric names and "socket:[N]" links,
 * own DIR handles and read short files. A process can end between any two reads, so each function
 * answers with empty, false or a skip rather than an error.
 */
#include "platform/linux/proc_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/wide_text.h"

namespace tv::linux_os {
namespace {

// A directory entry named by a decimal number (a process id, a descriptor).
bool ParseNumberName(const char* name, std::uint32_t& number) {
    const std::string_view text(name);
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    // The whole name must be the number: "12ab" leaves end short of the name and is rejected, and
    // a value above 4294967295 fails with result_out_of_range.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// Owns a possibly null DIR* and closes it on scope exit; callers test get() before they read from
// it.
class Dir {
  public:
    explicit Dir(DIR* dir) : dir_(dir) {}
    ~Dir() {
        if (dir_ != nullptr) {
            ::closedir(dir_);
        }
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

// One read of at most 256 bytes: a longer file comes back cut short, and a failed or empty read
// gives an empty text.
std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// "socket:[12345]" -> 12345; 0 for any other link.
std::uint64_t SocketInode(std::string_view link) {
    constexpr std::string_view kPrefix = "socket:[";
    // The size test demands at least one digit before ']', so "socket:[]" is rejected. For
    // "socket:[12345]", first points at '1' and last at ']'; from_chars reads 12345 and stops
    // exactly at last.
    if (link.size() < kPrefix.size() + 2 || link.substr(0, kPrefix.size()) != kPrefix ||
        link.back() != ']') {
        return 0;
    }
    std::uint64_t inode = 0;
    const char* first = link.data() + kPrefix.size();
    const char* last = link.data() + link.size() - 1;
    auto [end, error] = std::from_chars(first, last, inode);
    return (error == std::errc() && end == last) ? inode : 0;
}

}  // namespace

// Stops at the first id for which visit returns false. It still returns true then: false means
// only that /proc could not be opened.
bool ForEachProcessId(const std::function<bool(std::uint32_t pid)>& visit) {
    Dir proc(::opendir("/proc"));
    if (proc.get() == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        std::uint32_t pid = 0;
        if (ParseNumberName(entry->d_name, pid) && !visit(pid)) {
            break;
        }
    }
    return true;
}

std::wstring ExecutableNameOf(std::uint32_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    char target[4096];
    // readlink does not terminate the text, so only the returned length is used. A link that
    // cannot be read, as for another user's process without the rights, falls through to the comm
    // name.
    const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof(target) - 1);
    if (length > 0) {
        std::string_view path(target, static_cast<std::size_t>(length));
        // A replaced or removed executable still names the program that runs.
        constexpr std::string_view kDeleted = " (deleted)";
        // "/usr/bin/bash (deleted)" becomes "bash". The size test keeps a link that is nothing but
        // " (deleted)" from being cut down to an empty text.
        if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
            path.remove_suffix(kDeleted.size());
        }
        const std::size_t slash = path.rfind('/');
        const std::string_view name =
            slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!name.empty()) {
            return FromUtf8(name);
        }
    }
    return FromUtf8(CommandNameOf(pid));
}

std::string CommandNameOf(std::uint32_t pid) {
    std::string comm = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm");
    // Removes the newline the kernel ends comm with, so the name compares equal to the
    // executable's.
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) {
        comm.pop_back();
    }
    return comm;
}

bool StartTimeOf(std::uint32_t pid, std::uint64_t& startTime) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    if (got <= 0) {
        return false;
    }
    // "pid (comm) state ppid ...": the command name may hold spaces and
    // parentheses, so the fields are counted from its last ')'. The start
    // time is field 22, the 20th after it.
    std::string_view text(buffer, static_cast<std::size_t>(got));
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return false;
    }
    text.remove_prefix(close + 1);
    for (int field = 3; field <= 22; ++field) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            return false;
        }
        text.remove_prefix(start);
        // For the last field find gives npos, and min clamps end to the text's size.
        const std::size_t end = std::min(text.find(' '), text.size());
        // After the ')' the text begins " S 1 ...": the loop skips spaces, takes the token that
        // follows, and counts it as field 3, 4 and so on up to 22.
        if (field == 22) {
            auto [at, error] = std::from_chars(text.data(), text.data() + end, startTime);
            return error == std::errc() && at == text.data() + end;
        }
        text.remove_prefix(end);
    }
    return false;
}

// Every entry is cleared first, so a socket that nobody holds ends with dwPid 0. unheld counts
// entries still without a holder, and the walk stops once it reaches zero. When several processes
// share a socket, the first one found in /proc order keeps it.
void FindSocketHolders(SocketHolders& holders) {
    std::size_t unheld = holders.size();
    for (auto& entry : holders) {
        entry.second = SocketHolder{};
    }
    if (unheld == 0) {
        return;
    }
    std::string path;
    char link[64];
    ForEachProcessId([&](std::uint32_t pid) {
        path = "/proc/" + std::to_string(pid) + "/fd";
        // The directory is opened as a descriptor so that readlinkat can resolve each entry
        // relative to it. fdopendir takes over dirFd only when it succeeds, which is why dirFd is
        // closed by hand on failure.
        const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            return true;  // gone, or not ours to look into
        }
        Dir fds(::fdopendir(dirFd));
        if (fds.get() == nullptr) {
            ::close(dirFd);
            return true;
        }
        while (const dirent* entry = ::readdir(fds.get())) {
            std::uint32_t descriptor = 0;
            if (!ParseNumberName(entry->d_name, descriptor)) {
                continue;  // . and ..
            }
            const ssize_t length = ::readlinkat(dirFd, entry->d_name, link, sizeof(link));
            // A link of 64 bytes or more may have been cut short, so it is skipped; a "socket:[N]"
            // link, with at most 20 digits, fits.
            if (length <= 0 || length >= static_cast<ssize_t>(sizeof(link))) {
                continue;
            }
            const std::uint64_t inode =
                SocketInode(std::string_view(link, static_cast<std::size_t>(length)));
            if (inode == 0) {
                continue;
            }
            auto it = holders.find(inode);
            if (it != holders.end() && it->second.dwPid == 0) {
                it->second = SocketHolder{pid, descriptor};
                --unheld;
            }
        }
        return unheld > 0;
    });
}

// Checks a recorded holder again: it fails when the process has ended or the descriptor has been
// closed or now names another file.
bool HoldsSocket(std::uint64_t inode, const SocketHolder& holder) {
    if (inode == 0 || holder.dwPid == 0) {
        return false;
    }
    const std::string path =
        "/proc/" + std::to_string(holder.dwPid) + "/fd/" + std::to_string(holder.dwHandle);
    char link[64];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof(link));
    return length > 0 && length < static_cast<ssize_t>(sizeof(link)) &&
           SocketInode(std::string_view(link, static_cast<std::size_t>(length))) == inode;
}

}  // namespace tv::linux_os
