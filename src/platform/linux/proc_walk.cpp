#include "platform/linux/proc_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "base/wide_text.h"

namespace tv::linux_os {
namespace {

bool ParsePid(const char* name, std::uint32_t& pid) {
    const std::string_view text(name);
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc() && end == text.data() + text.size();
}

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

bool ForEachProcessId(const std::function<bool(std::uint32_t pid)>& visit) {
    Dir proc(::opendir("/proc"));
    if (proc.get() == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        std::uint32_t pid = 0;
        if (ParsePid(entry->d_name, pid) && !visit(pid)) {
            break;
        }
    }
    return true;
}

std::wstring ExecutableNameOf(std::uint32_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    char target[4096];
    const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof(target) - 1);
    if (length > 0) {
        std::string_view path(target, static_cast<std::size_t>(length));
        // A replaced or removed executable still names the program that runs.
        constexpr std::string_view kDeleted = " (deleted)";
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
    std::string comm = ReadSmallFile(base + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) {
        comm.pop_back();
    }
    return FromUtf8(comm);
}

void FindSocketOwners(std::unordered_map<std::uint64_t, std::uint32_t>& owners) {
    std::size_t unowned = owners.size();
    if (unowned == 0) {
        return;
    }
    std::string path;
    char link[64];
    ForEachProcessId([&](std::uint32_t pid) {
        path = "/proc/" + std::to_string(pid) + "/fd";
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
            if (entry->d_name[0] == '.') {
                continue;
            }
            const ssize_t length = ::readlinkat(dirFd, entry->d_name, link, sizeof(link));
            if (length <= 0 || length >= static_cast<ssize_t>(sizeof(link))) {
                continue;
            }
            const std::uint64_t inode =
                SocketInode(std::string_view(link, static_cast<std::size_t>(length)));
            if (inode == 0) {
                continue;
            }
            auto it = owners.find(inode);
            if (it != owners.end() && it->second == 0) {
                it->second = pid;
                --unowned;
            }
        }
        return unowned > 0;
    });
}

}  // namespace tv::linux_os
