/*
 * Keeps libbpf's non-debug messages in a per-thread buffer instead of printing them, so that the
 * last line can explain a failed load.
 */
#include "platform/linux/libbpf_lines.h"

#include <bpf/libbpf.h>
#include <stdarg.h>

#include <cstdio>

namespace tv::linux_os {
namespace {

thread_local std::string t_libbpfLines;

int Keep(enum libbpf_print_level level, const char* format, va_list args) {
    if (level == LIBBPF_DEBUG) {
        return 0;
    }
    // Longer messages are cut to 511 characters.
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    t_libbpfLines += line;
    // Only the end says what failed.
    if (t_libbpfLines.size() > 2000) {
        t_libbpfLines.erase(0, t_libbpfLines.size() - 2000);
    }
    return 0;
}

}  // namespace

void KeepLibbpfLines() {
    t_libbpfLines.clear();
    libbpf_set_print(&Keep);
}

std::string LastLibbpfLine() {
    std::string text = t_libbpfLines;
    // Trailing newlines and spaces are trimmed first, so the last line with text is returned
    // rather than an empty one after the final newline.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

}  // namespace tv::linux_os
