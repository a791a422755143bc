/*
 * Maps a POSIX locale name to a Windows-style locale identifier through a fixed table, comparing
 * only the part before any codeset or modifier, so "zh_CN.UTF-8@x" matches "zh_CN"; anything
 * unknown gives US English.
 */
#include "base/locale_id.h"

#include <array>
#include <utility>

namespace tv {

std::uint32_t LcidFromLocaleName(std::string_view name) {
    // Only language and territory matter: drop ".codeset" and "@modifier".
    const std::size_t end = name.find_first_of(".@");
    if (end != std::string_view::npos) {
        name = name.substr(0, end);
    }
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> kKnown{{
        {"zh_CN", kLcidChinesePrc},
        {"zh_TW", 1028},
        {"zh_HK", 3076},
        {"zh_SG", 4100},
        {"en_US", kLcidEnglishUs},
    }};
    for (const auto& [locale, lcid] : kKnown) {
        if (name == locale) {
            return lcid;
        }
    }
    return kLcidEnglishUs;
}

}  // namespace tv
