// RunnelLog.ini and the level shared with other processes through a named block.
#include <cstring>
#include <vector>

#include "base/ini_file.h"
#include "base/wide_text.h"
#include "log/level_text.h"
#include "log/log.h"
#include "log/logger.h"
#include "platform/host.h"

namespace tv {
namespace {

constexpr std::size_t kSharedBlockSize = 1024;

const wchar_t* LevelText(int level) {
    static const wchar_t* const kTexts[6] = {L"0", L"1", L"2", L"3", L"4", L"5"};
    return kTexts[level >= 0 && level <= 5 ? level : 2];
}

// The text the block holds now; empty when it is too small to hold one.
std::wstring ReadBlockText(SharedMemoryBlock& block) {
    std::uint8_t bytes[kSharedBlockSize];
    const std::size_t n = block.Read(bytes, sizeof bytes);
    return DecodeLevelText(bytes, n);
}

bool WriteBlockLevel(SharedMemoryBlock& block, int level) {
    std::string bytes;
    AppendUtf16Le(LevelText(level), bytes);
    bytes.append(2, '\0');
    return block.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

std::wstring Logger::SettingsPath(bool& ok) {
    ok = false;
    const std::wstring& dir = m_options.directory;
    if (dir.empty()) {
        Log(LOG_LEVEL_ERROR, L"GetModuleFileName失败。");
        return {};
    }
    if (dir.back() != L'/' && dir.back() != L'\\') {
        Log(LOG_LEVEL_ERROR, L"GetModuleFileName取得信息异常。");
        return {};
    }
    ok = true;
    return dir + L"RunnelLog.ini";
}

void Logger::LoadLogSettings() {
    bool ok = false;
    const std::wstring path = SettingsPath(ok);
    if (!ok) {
        return;
    }
    int level = ReadProfileInt(path, L"RunnelLog", L"LogLevel", 2);
    // 5 (logging off) is what the level block may set and the save writes,
    // so it must survive a restart too.
    if (level > LOG_LEVEL_NONE || level < 0) {
        Log(LOG_LEVEL_ERROR, L"日志级别配置非法。");
        level = 2;
    }
    m_settingsLevel = level;
    int maxLength = ReadProfileInt(path, L"RunnelLog", L"MaxLogFileLen", kDefaultMaxLogFileLen);
    if (maxLength > kMaxMaxLogFileLen || maxLength < kMinMaxLogFileLen) {
        Log(LOG_LEVEL_ERROR, L"最大文件长度配置非法。");
        maxLength = kDefaultMaxLogFileLen;
    }
    m_maxLogFileLen.store(maxLength);
}

bool Logger::SaveLogSettings() {
    bool ok = false;
    const std::wstring path = SettingsPath(ok);
    if (!ok) {
        return true;  // no home: nothing to keep the settings in
    }
    return WriteProfileString(path, L"RunnelLog", L"LogLevel", LevelText(Threshold())) &&
           WriteProfileString(path, L"RunnelLog", L"MaxLogFileLen",
                              FormatWide(L"%d", m_maxLogFileLen.load()));
}

int Logger::ReadSharedLogLevel() {
    const int current = Threshold();
    if (m_block) {
        const int level = ParseLevel(ReadBlockText(*m_block));
        return level >= 0 ? level : current;
    }
    Host& host = m_host;
    m_block = host.OpenSharedMemory(m_options.sharedMemoryName);
    if (m_block) {
        // Another process made the block: say what it holds, without letting
        // its text forge lines of our log.
        const std::wstring text = ReadBlockText(*m_block);
        std::wstring shown = text.substr(0, 16);
        for (wchar_t& c : shown) {
            if (c < L' ' || c == 0x7F) {
                c = L'?';
            }
        }
        Log(LOG_LEVEL_DEBUG, L"%ls", shown.c_str());
        const int level = ParseLevel(text);
        return level >= 0 ? level : current;
    }
    m_block = host.CreateSharedMemory(m_options.sharedMemoryName, kSharedBlockSize);
    if (!m_block) {
        Log(LOG_LEVEL_ERROR, L"创建共享内存失败。");
        return current;
    }
    WriteBlockLevel(*m_block, current);
    Log(LOG_LEVEL_INFO, L"设置默认日志级别到共享内存中成功。");
    const int level = ParseLevel(ReadBlockText(*m_block));
    return level >= 0 ? level : current;
}

void Logger::SetLogLevel(int level) {
    if (level < 0 || level > 5) {
        return;  // not a level; the threshold stays
    }
    if (level == LOG_LEVEL_NONE) {
        Log(LOG_LEVEL_WARNING, L"日志级别被设置为LOG_LEVEL_NONE，即将关闭日志。");
    }
    if (!m_block) {
        ReadSharedLogLevel();
    }
    if (m_block && WriteBlockLevel(*m_block, level)) {
        Log(LOG_LEVEL_INFO, L"设置日志级别成功。");
    }
    m_threshold.store(level, std::memory_order_relaxed);
}

}  // namespace tv
