// Placeholder until the per-executable accounting lands.
#include "cli/meter_extension.h"

namespace tv::cli {
std::unique_ptr<MeterExtension> MakeProcessesExtension() { return nullptr; }
}  // namespace tv::cli
