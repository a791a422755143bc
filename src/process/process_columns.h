// The columns of the per-executable list: their headings, the texts of a row,
// and how the list's width is shared among them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "process/process_info.h"

namespace tv {

inline constexpr int kProcessColumns = 5;

// English headings, in column order; shown through the Localizer.
inline constexpr std::array<const wchar_t*, kProcessColumns> kProcessHeadingKeys = {
    L"Name", L"Send bytes", L"Recv bytes", L"Send speed", L"Recv speed"};

// The record's five texts in column order.
std::vector<std::wstring> ProcessRowTexts(const ProcessInfo& info);

// A fifth of the list's client width for every column.
std::array<int, kProcessColumns> ProcessColumnWidths(int clientWidth);

}  // namespace tv
