/*
 * Stores each control's corner offsets from percentage points of the client area in AddAnchor;
 * Place adds those offsets to the same points on a new client size to give the control's
 * rectangle.
 */
#include "controls/resizable_layout.h"

namespace tv {
namespace {
// Integer division truncates, so 50% of 201 is 100; both methods truncate alike, so an unchanged
// client size returns the rectangle as it was added.
int Share(int length, int percent) {
    return length * percent / 100;
}
}  // namespace

void ResizableLayout::AddAnchor(int key, const LayoutRect& now, int clientWidth, int clientHeight,
                                AnchorPoint topLeft, std::optional<AnchorPoint> bottomRight) {
    const AnchorPoint br = bottomRight.value_or(topLeft);
    anchors_[key] = Anchor{topLeft,
                           bottomRight,
                           now.left - Share(clientWidth, topLeft.xPercent),
                           now.top - Share(clientHeight, topLeft.yPercent),
                           now.left + now.width - Share(clientWidth, br.xPercent),
                           now.top + now.height - Share(clientHeight, br.yPercent),
                           now.width,
                           now.height};
}

std::optional<LayoutRect> ResizableLayout::Place(int key, int clientWidth, int clientHeight) const {
    const auto it = anchors_.find(key);
    if (it == anchors_.end()) {
        return std::nullopt;
    }
    const Anchor& a = it->second;
    const int left = Share(clientWidth, a.topLeft.xPercent) + a.leftOffset;
    const int top = Share(clientHeight, a.topLeft.yPercent) + a.topOffset;
    if (!a.bottomRight) {
        return LayoutRect{left, top, a.width, a.height};
    }
    // Example: left 10, width 80, client 200, corners at 0% and 100%: rightOffset is 90 - 200 =
    // -110, so a 300-wide client gives right 190 and width 180.
    const int right = Share(clientWidth, a.bottomRight->xPercent) + a.rightOffset;
    const int bottom = Share(clientHeight, a.bottomRight->yPercent) + a.bottomOffset;
    return LayoutRect{left, top, right - left, bottom - top};
}

}  // namespace tv
