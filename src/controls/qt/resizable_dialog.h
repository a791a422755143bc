// CResizableDialog: a dialog built from a template of res/ whose controls
// follow anchors when the window is resized. At initialisation the window's
// size becomes its minimum size, a size grip appears in the bottom-right
// corner and the frame becomes a sizing frame. Window placement is not saved.
#pragma once

#include <QDialog>
#include <map>
#include <optional>

#include "controls/dialog_units.h"
#include "controls/resizable_layout.h"
#include "res/resources.h"

class QEventLoop;
class QSizeGrip;

namespace tv {

class CResizableDialog : public QDialog {
    Q_OBJECT

  public:
    explicit CResizableDialog(int templateId, QWidget* parent = nullptr);
    ~CResizableDialog() override;

    // The control with the template number; null when there is none.
    QWidget* GetDlgItem(int id) const;
    const res::DialogTemplate* Template() const { return template_; }
    DialogBaseUnits BaseUnits() const { return baseUnits_; }

    // Runs the initialisation once and shows the window when its template
    // says so; for a modeless window. False when the initialisation fails.
    bool Create();
    // Runs the window until EndDialog: the window may be hidden meanwhile
    // without ending the run. Returns EndDialog's result; OnDestroy runs last.
    int DoModal();
    // Ends a modal run (hiding the window), or hides a modeless window.
    void EndDialog(int result);
    bool IsInitialized() const { return initDone_; }

    // Anchors a control (by number or widget) at its current place.
    void AddAnchor(int id, AnchorPoint topLeft,
                   std::optional<AnchorPoint> bottomRight = std::nullopt);
    void AddAnchor(QWidget* widget, AnchorPoint topLeft,
                   std::optional<AnchorPoint> bottomRight = std::nullopt);

  protected:
    // The kit's initialisation; a derived window calls this first.
    virtual bool OnInitDialog();
    // After the kit has moved the anchored controls.
    virtual void OnSize(int width, int height);
    // Once, when a modal run has ended (the window's destruction).
    virtual void OnDestroy() {}

    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

  private:
    void ArrangeLayout();

    const res::DialogTemplate* template_ = nullptr;
    DialogBaseUnits baseUnits_{};
    std::map<QWidget*, int> anchorKeys_;
    int nextAnchorKey_ = 0;
    ResizableLayout layout_;
    QSizeGrip* grip_ = nullptr;
    QEventLoop* modalLoop_ = nullptr;
    bool initDone_ = false;
};

}  // namespace tv
