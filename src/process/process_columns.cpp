#include "process/process_columns.h"

#include <algorithm>

namespace tv {

std::vector<std::wstring> ProcessRowTexts(const ProcessInfo& info) {
    return {info.strName, info.GetSendBytesText(), info.GetRecvBytesText(), info.GetSendSpeedText(),
            info.GetRecvSpeedText()};
}

std::array<int, kProcessColumns> ProcessColumnWidths(int clientWidth) {
    // Column widths travel as 16-bit values; a wider share is held at the limit.
    const int share = std::min(std::max(clientWidth, 0) / kProcessColumns, 0xFFFF);
    std::array<int, kProcessColumns> widths{};
    widths.fill(share);
    return widths;
}

}  // namespace tv
