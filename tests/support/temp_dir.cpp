/*
 * Creates and removes uniquely named scratch directories under the system temporary directory, and
 * converts wide text to and from UTF-16LE bytes. UniqueSuffix joins a per-process random token
 * with a process-wide counter. The TempDir constructor tries such names until create_directory
 * makes a new one, and the destructor restores owner rights on the directories before removing the
 * whole tree. File joins a name under the directory for WriteFile and ReadFile.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/wide_path.h"
#include "base/wide_text.h"

namespace tv::test {

namespace {

// Drawn once per process, so that two test processes never pick the same names.
const std::string& ProcessToken() {
    // A function-local static, so the lambda runs once even with several threads; two draws are
    // written in hex back to back.
    static const std::string token = [] {
        std::random_device random;
        std::ostringstream out;
        out << std::hex << random() << random();
        return out.str();
    }();
    return token;
}

}  // namespace

std::string UniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    std::ostringstream out;
    // fetch_add is atomic, so concurrent callers get distinct numbers: "<token>_0", "<token>_1",
    // and so on.
    out << ProcessToken() << '_' << counter.fetch_add(1);
    return out.str();
}

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // A name no other directory has: create_directory says whether it made it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("tallyvane-test-" + UniqueSuffix());
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            // With replace the mode becomes exactly owner read, write and search, whatever the
            // umask; a failure here is ignored.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Rights are added when a directory is reached, before increment descends into it, so its
        // contents can be listed and removed too.
        if (it->is_directory(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(m_path, ignored);
}

std::wstring TempDir::WideDir() const {
    // "/tmp/tallyvane-test-x" becomes "/tmp/tallyvane-test-x/".
    return PathText(m_path) + static_cast<wchar_t>(std::filesystem::path::preferred_separator);
}

void TempDir::WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::ReadFile(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    // A missing file leaves the stream failed, both iterators compare equal, and the result is
    // empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Utf16LeBytes(const std::wstring& text) {
    std::string out;
    AppendUtf16Le(text, out);
    return out;
}

std::wstring FromUtf16LeBytes(const std::string& bytes) {
    std::u16string units;
    // Low byte first: 0x41 0x00 gives unit 0x0041; an odd last byte is dropped by the i + 1 bound.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return FromUtf16(units);
}

}  // namespace tv::test
