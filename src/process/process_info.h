// The traffic of all processes of one executable name.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tv {

struct ProcessInfo {
    std::wstring strName;          // executable file name; the record's key
    std::int64_t llSendSpeed = 0;  // bytes per second at the last speed update
    std::int64_t llRecvSpeed = 0;
    std::int64_t llRecvBytes = 0;
    std::int64_t llSendBytes = 0;
    std::int64_t llLastRecvBytes = 0;  // llRecvBytes at the last speed update
    std::int64_t llLastSendBytes = 0;
    std::uint32_t dwLastTick = 0;  // tick of the last speed update; 0: none yet

    // Turns the byte growth since the last update into speeds. The first update
    // only takes the starting point. An update in the same millisecond as the
    // previous one keeps the speeds and the starting point.
    void UpdateSpeed(std::uint32_t now);

    std::wstring GetSendBytesText() const;
    std::wstring GetRecvBytesText() const;
    std::wstring GetSendSpeedText() const;
    std::wstring GetRecvSpeedText() const;
};

// Orders names by their UTF-16 code units, as wcscmp does on a 16-bit wchar_t:
// characters beyond U+FFFF (surrogate pairs there) sort below U+E000..U+FFFF.
struct Utf16Less {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

using ProcessInfoMap = std::map<std::wstring, ProcessInfo, Utf16Less>;

}  // namespace tv
