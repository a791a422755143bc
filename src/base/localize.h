// The built-in English/Chinese text table. Every user-visible text is written in
// English at its point of use and passed through Localize of the run's
// Localizer, which the program's start builds once for the display language.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/display_language.h"

namespace tv {

class Localizer {
  public:
    explicit Localizer(DisplayLanguage language = DisplayLanguage::kEnglish)
        : m_language(language) {}

    // The Chinese text when the display language is Chinese and the text is a
    // key of the table (exact match); otherwise the text unchanged.
    std::wstring Localize(const std::wstring& text) const;
    // Each text localised, in order (a list's headings).
    std::vector<std::wstring> LocalizeEach(std::span<const wchar_t* const> texts) const;

    DisplayLanguage Language() const { return m_language; }

  private:
    DisplayLanguage m_language;
};

// How many pairs the table holds, and whether each English key is unique (a
// second pair with the same key would never be shown).
std::size_t LocalizeTableSize();
bool LocalizeKeysAreUnique();

}  // namespace tv
