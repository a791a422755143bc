// libbpf's own words, kept for the reason of a failed load: it prints them
// as it goes, and the last line says what failed.
#pragma once

#include <string>

namespace tv::linux_os {

// From now on, libbpf's lines (not its debug ones) are kept instead of
// printed; the ones kept so far are forgotten.
void KeepLibbpfLines();

// The last line libbpf printed since KeepLibbpfLines; empty when none.
std::string LastLibbpfLine();

}  // namespace tv::linux_os
