// make_rc: writes the Windows program's resource script and icon from the
// resource data, at build time, on the building machine.
// Usage: make_rc OUT.rc OUT.ico MANIFEST
#include <cstdio>
#include <string>
#include <vector>

#include "res/rc_script.h"

namespace {

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "make_rc: cannot write %s\n", path.c_str());
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_rc OUT.rc OUT.ico MANIFEST\n");
        return 2;
    }
    const std::string script = tv::res::ResourceScript(argv[2], argv[3]);
    const std::vector<std::uint8_t> icon = tv::res::IconFile({16, 20, 24, 32, 40, 48, 64, 256});
    if (!WriteFile(argv[2], icon.data(), icon.size()) ||
        !WriteFile(argv[1], script.data(), script.size())) {
        return 1;
    }
    return 0;
}
