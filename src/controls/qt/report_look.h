// The look both report lists share: grid lines between the cells, whole rows
// selected, headings that can be dragged into another order, and the
// selection shown while the list has no focus.
#pragma once

#include <functional>

class QTreeView;

namespace tv {

void ApplyReportLook(QTreeView& list);

// Calls resizeColumns whenever the list's client area changes size: when the
// window is resized, at the list's first layout, and when a scroll bar comes
// or goes.
void FollowListWidth(QTreeView& list, std::function<void()> resizeColumns);

}  // namespace tv
