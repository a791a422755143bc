// The columns of the sockets list: their headings, the texts of a row, and how
// the list's width is shared among them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/localize.h"
#include "sockets/socket_row.h"

namespace tv {

inline constexpr int kSocketColumns = 7;

// English headings, in column order; shown through the Localizer.
inline constexpr std::array<const wchar_t*, kSocketColumns> kSocketHeadingKeys = {
    L"Process Name", L"Protocol",    L"Local ip", L"Local port",
    L"Remote ip",    L"Remote port", L"Status"};

// "title,70;title,70;..." with the localised headings, for the sortable list.
std::wstring SocketHeadingsSpec(const Localizer& localizer);

// The row's seven texts in column order.
std::vector<std::wstring> SocketRowTexts(const SocketRow& row);

// Widths for a list whose client area is clientWidth pixels wide: a seventh
// each, "Protocol" and "Local port" at most 70, what they leave over going to
// "Process Name".
std::array<int, kSocketColumns> SocketColumnWidths(int clientWidth);

// Whether two rows stand for the same socket of the same process (a row that
// a later refresh lists again).
bool SameSocket(const SocketRow& a, const SocketRow& b);

}  // namespace tv
