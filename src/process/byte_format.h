// Byte counts and speeds as short texts with decimal units (1 KB = 1000 bytes).
#pragma once

#include <cstdint>
#include <string>

namespace tv {

std::wstring FormatBytes(std::int64_t value);  // "999Bytes", "1.536KB", ... "1.000TB"
std::wstring FormatSpeed(std::int64_t value);  // "999B/S", "1.000KB/S", ... "1.000TB/S"

}  // namespace tv
