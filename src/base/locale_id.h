// Windows-style locale identifiers from POSIX locale names.
#pragma once

#include <cstdint>
#include <string_view>

namespace tv {

constexpr std::uint32_t kLcidEnglishUs = 1033;
constexpr std::uint32_t kLcidChinesePrc = 2052;

// "zh_CN.UTF-8" -> 2052, "zh_TW" -> 1028, "zh_HK" -> 3076, "zh_SG" -> 4100,
// "en_US" -> 1033; anything else (C, POSIX, empty, unknown) -> 1033.
std::uint32_t LcidFromLocaleName(std::string_view name);

}  // namespace tv
