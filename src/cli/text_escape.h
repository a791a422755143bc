// Names from the system (executable file names) in the terminal's text
// output: a name may hold any character but '/' and NUL, and a tab, a line
// end or a terminal control sequence in it would break the table's lines or
// fake others. They are written escaped instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::cli {

// The text with a backslash written as "\\", tab, line feed and carriage
// return as "\t", "\n", "\r", any other control character (C0, DEL, C1) as
// "\xHH", and the characters that reorder a line's display (bidirectional
// embeddings, overrides and isolates) as "\u{HHHH}". Everything else stays.
std::wstring EscapeControls(std::wstring_view text);

// One line of a table: the texts escaped, joined by tabs, with a line feed.
std::wstring TableLine(const std::vector<std::wstring>& texts);

}  // namespace tv::cli
