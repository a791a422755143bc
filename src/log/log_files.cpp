// The ring of log files: log1.txt, log2.txt and log3.txt in the home directory.
#include <array>

#include "base/wide_path.h"
#include "base/wide_text.h"
#include "log/logger.h"

namespace tv {
namespace {

const std::wstring& FileNameFor(int counter) {
    static const std::array<std::wstring, 3> kNames{L"log1.txt", L"log2.txt", L"log3.txt"};
    return kNames[static_cast<std::size_t>(counter % 3)];
}

}  // namespace

bool Logger::OpenFile(const std::wstring& name, bool truncate) {
    // Keep mode appends to what is there; truncate mode starts the file afresh.
    m_file = tv::OpenFile(m_options.directory + name, truncate ? "wb" : "ab");
    return m_file != nullptr;
}

void Logger::CloseFile() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

long long Logger::FileLength() {
    if (std::fseek(m_file, 0, SEEK_END) != 0) {
        return -1;
    }
    return static_cast<long long>(std::ftell(m_file));
}

void Logger::WriteLogFileHeader() {
    if (FileLength() != 0) {
        return;
    }
    std::string bytes = "\xFF\xFE";
    if (m_state.load() == WriterState::kOpen) {
        AppendUtf16Le(kLogBanner, bytes);
    }
    // An error here shows up at the next write of the pending text.
    std::fwrite(bytes.data(), 1, bytes.size(), m_file);
    std::fflush(m_file);
}

int Logger::OpenLogFile() {
    std::lock_guard lock(m_lock);
    if (m_state.load() == WriterState::kFailed && m_fileCounter > 0) {
        // Retry the name that failed, or the file whose write failed.
        --m_fileCounter;
        CloseFile();
    }
    const auto fail = [this] {
        CloseFile();
        m_state.store(WriterState::kFailed);
        return 4;
    };
    if (m_file == nullptr) {
        const std::wstring& name = FileNameFor(m_fileCounter);
        ++m_fileCounter;
        if (!OpenFile(name, false)) {
            return fail();
        }
        WriteLogFileHeader();
    }
    // During the first three openings of a run existing files are continued;
    // from the fourth on every switch empties the next file of the ring.
    for (int switches = 0; switches < 3; ++switches) {
        const long long length = FileLength();
        if (length >= 0 && length <= m_maxLogFileLen.load()) {
            break;
        }
        CloseFile();
        const std::wstring& name = FileNameFor(m_fileCounter);
        const bool truncate = m_fileCounter >= 3;
        ++m_fileCounter;
        if (!OpenFile(name, truncate)) {
            return fail();
        }
        WriteLogFileHeader();
    }
    // A write cut short may have left half a character; pad it so what follows
    // stays aligned as UTF-16.
    if (FileLength() % 2 != 0) {
        std::fputc(0, m_file);
        std::fflush(m_file);
    }
    m_state.store(WriterState::kOpen);
    return 1;
}

}  // namespace tv
