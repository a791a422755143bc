// The look both report lists share: grid lines between the cells, whole rows
// selected, headings that can be dragged into another order, and the
// selection shown while the list has no focus.
#pragma once

class QTreeView;

namespace tv {

void ApplyReportLook(QTreeView& list);

}  // namespace tv
