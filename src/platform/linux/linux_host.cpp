// Placeholder until the Linux host lands: the portable fallback.
#include "platform/system_host.h"
namespace tv {
Host& SystemHost() { return CurrentHost(); }
}  // namespace tv
