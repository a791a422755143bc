// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away. Tests use it as the program's
// home directory (TALLYVANE_HOME) or as a place for scratch files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tv::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The directory as a wide text ending in a separator, as Host::HomeDir gives it.
    std::wstring WideDir() const;
    // The path of a file inside the directory.
    std::filesystem::path File(const std::string& name) const { return m_path / name; }

    // Writes bytes to a file inside the directory (replacing it).
    void WriteFile(const std::string& name, const std::string& bytes) const;
    // Reads a file inside the directory; empty when it is missing.
    std::string ReadFile(const std::string& name) const;

  private:
    std::filesystem::path m_path;
};

// A text of the process id and a counter, to make names (shared memory,
// files) that no other process or test uses.
std::string UniqueSuffix();

// UTF-16LE bytes of a wide text, and back (no byte-order mark handling).
std::string Utf16LeBytes(const std::wstring& text);
std::wstring FromUtf16LeBytes(const std::string& bytes);

}  // namespace tv::test
