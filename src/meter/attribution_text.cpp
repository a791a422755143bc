/*
 * Builds the sentences that tell the user how the totals are counted and how traffic finds its
 * executable, each from a localized key. The tables and capture variants add "(not in the kernel:
 * reason)" only when a reason is given. UnattributedTooltip puts what the unattributed row holds
 * first, then the attribution sentence on its own line.
 */
#include "meter/attribution_text.h"

namespace tv {

std::wstring AttributionText(const Localizer& localizer, Attribution way,
                             const std::wstring& reason) {
    if (way == Attribution::kKernel) {
        return localizer.Localize(kKernelAttributionText);
    }
    std::wstring text = localizer.Localize(kTablesAttributionText);
    if (!reason.empty()) {
        text += L" (" + localizer.Localize(kNotInKernelText) + L": " + reason + L")";
    }
    return text;
}

std::wstring CaptureWayText(const Localizer& localizer, CaptureWay way,
                            const std::wstring& attachment, const std::wstring& facility,
                            const std::wstring& reason) {
    if (way == CaptureWay::kKernel) {
        std::wstring text = localizer.Localize(kKernelCaptureText);
        // The attachment is appended only when it is non-empty, e.g. "Traffic is counted in the
        // kernel (tcx)".
        return attachment.empty() ? text : text + L" (" + attachment + L")";
    }
    std::wstring text = localizer.Localize(kPcapCaptureText) + L" " + facility;
    if (!reason.empty()) {
        text += L" (" + localizer.Localize(kNotInKernelText) + L": " + reason + L")";
    }
    return text;
}

std::wstring UnattributedTooltip(const Localizer& localizer, Attribution way,
                                 const std::wstring& reason) {
    return localizer.Localize(way == Attribution::kKernel ? kKernelUnattributedText
                                                          : kTablesUnattributedText) +
           L"\n" + AttributionText(localizer, way, reason);
}

}  // namespace tv
