/*
 * A QDialog that builds its controls from a template when it is constructed. Create or DoModal
 * then runs OnInitDialog once: it fixes the minimum size, adds a size grip and arranges the
 * layout. AddAnchor records a widget's current rectangle and the dialog's size in a
 * ResizableLayout under an integer key kept in anchorKeys_. Each resize then places every anchored
 * widget from that layout and calls OnSize afterwards. DoModal runs its own event loop, which
 * EndDialog or done ends.
 */
#include "controls/qt/resizable_dialog.h"

#include <QEventLoop>
#include <QResizeEvent>
#include <QSizeGrip>

#include "controls/qt/dialog_template.h"

namespace tv {

CResizableDialog::CResizableDialog(int templateId, QWidget* parent)
    : QDialog(parent), template_(res::FindDialog(templateId)) {
    if (template_ != nullptr) {
        BuildDialogControls(this, *template_);
        // The base units are measured after BuildDialogControls has set the template's font on the
        // dialog.
        baseUnits_ = BaseUnitsOf(font());
    }
}

CResizableDialog::~CResizableDialog() {
    // The children outlive this part of the object; their end must no longer
    // reach the anchors.
    for (const auto& [widget, key] : anchorKeys_) {
        disconnect(widget, &QObject::destroyed, this, nullptr);
    }
}

QWidget* CResizableDialog::GetDlgItem(int id) const {
    // Looked up among the children, so that a control that took another's
    // place and number (the graph over its placeholder) is found.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (ControlIdOf(child) == id) {
            return child;
        }
    }
    return nullptr;
}

bool CResizableDialog::Create() {
    if (!initDone_) {
        // When OnInitDialog fails, initDone_ stays false, so the next Create tries the
        // initialisation again.
        if (!OnInitDialog()) {
            return false;
        }
        initDone_ = true;
    }
    if (template_ != nullptr && (template_->style & res::kVisible) != 0) {
        show();
    }
    return true;
}

int CResizableDialog::DoModal() {
    if (!Create()) {
        // When the initialisation fails, no loop runs and OnDestroy is not called.
        return -1;
    }
    QEventLoop loop;
    modalLoop_ = &loop;
    const int result = loop.exec(QEventLoop::DialogExec);
    modalLoop_ = nullptr;
    // OnDestroy runs after the loop has returned, once per modal run.
    OnDestroy();
    return result;
}

void CResizableDialog::EndDialog(int result) {
    setResult(result);
    hide();
    if (modalLoop_ != nullptr) {
        // A modeless window has no loop, so it only records the result and hides.
        modalLoop_->exit(result);
    }
}

void CResizableDialog::done(int result) {
    // QDialog's accept and reject go through done, so they end a modal run the same way EndDialog
    // does.
    EndDialog(result);
}

bool CResizableDialog::OnInitDialog() {
    // The size the template gave becomes the smallest size the user can drag the window to.
    setMinimumSize(size());
    setSizeGripEnabled(false);  // our own grip stays above the anchored controls
    grip_ = new QSizeGrip(this);
    grip_->resize(grip_->sizeHint());
    grip_->show();
    ArrangeLayout();
    return true;
}

void CResizableDialog::AddAnchor(int id, AnchorPoint topLeft,
                                 std::optional<AnchorPoint> bottomRight) {
    AddAnchor(GetDlgItem(id), topLeft, bottomRight);
}

void CResizableDialog::AddAnchor(QWidget* widget, AnchorPoint topLeft,
                                 std::optional<AnchorPoint> bottomRight) {
    if (widget == nullptr) {
        return;
    }
    // emplace keeps a widget's first key, so anchoring the same widget again registers it again
    // under that key instead of adding a second entry.
    auto [it, added] = anchorKeys_.emplace(widget, nextAnchorKey_);
    if (added) {
        ++nextAnchorKey_;
        // When an anchored widget is destroyed, its anchor and key are dropped, so ArrangeLayout
        // never touches a deleted widget.
        connect(widget, &QObject::destroyed, this, [this, widget] {
            const auto found = anchorKeys_.find(widget);
            if (found != anchorKeys_.end()) {
                layout_.RemoveAnchor(found->second);
                anchorKeys_.erase(found);
            }
        });
    }
    const QRect now = widget->geometry();
    // The anchor is recorded against the dialog's current width and height, so it should be added
    // after the controls and the dialog have their initial sizes.
    layout_.AddAnchor(it->second, {now.x(), now.y(), now.width(), now.height()}, width(), height(),
                      topLeft, bottomRight);
}

void CResizableDialog::ArrangeLayout() {
    for (const auto& [widget, key] : anchorKeys_) {
        // A key for which Place gives no place leaves its widget where it is.
        if (const auto place = layout_.Place(key, width(), height())) {
            widget->setGeometry(place->left, place->top, place->width, place->height);
        }
    }
    if (grip_ != nullptr) {
        grip_->move(width() - grip_->width(), height() - grip_->height());
        // The grip is raised after the controls move, because a control anchored to the
        // bottom-right corner could otherwise cover it.
        grip_->raise();
    }
}

void CResizableDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ArrangeLayout();
    OnSize(width(), height());
}

void CResizableDialog::OnSize(int, int) {}

}  // namespace tv
