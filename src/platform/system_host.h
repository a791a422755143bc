// The real host of the running OS (see host.h).
#pragma once

#include "platform/host.h"

namespace tv {

// The process-wide host backed by the operating system.
Host& SystemHost();

}  // namespace tv
