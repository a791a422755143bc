// A file system of a few kilobytes (tmpfs) mounted for the life of the
// object, to fill up: writing to a full disk. Needs root (CAP_SYS_ADMIN);
// Mounted() says whether it could be made.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace tv::test {

class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& where, int kilobytes) : m_where(where) {
        std::filesystem::create_directories(where);
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0700";
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) {
            ::umount2(m_where.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }

  private:
    std::filesystem::path m_where;
    bool m_mounted = false;
};

}  // namespace tv::test
