// How the meter counts the totals and finds each byte's executable, in words
// for the user.
#pragma once

#include <string>

#include "base/localize.h"
#include "meter/meter_snapshot.h"

namespace tv {

// "Per-executable traffic is counted in the kernel", or "Per-executable
// traffic comes from the socket tables (not in the kernel: REASON)".
std::wstring AttributionText(const Localizer& localizer, Attribution way,
                             const std::wstring& reason);

// "Traffic is counted in the kernel (tcx)", or "Traffic is captured with
// libpcap (not in the kernel: REASON)" (the facility in place of libpcap).
std::wstring CaptureWayText(const Localizer& localizer, CaptureWay way,
                            const std::wstring& attachment, const std::wstring& facility,
                            const std::wstring& reason);

// The tooltip of the unattributed row: what it holds, then the way.
std::wstring UnattributedTooltip(const Localizer& localizer, Attribution way,
                                 const std::wstring& reason);

}  // namespace tv
