/*
 * Turns a dialog template into Qt widgets. The template's font is set on the dialog and measured
 * for base units. Those units then convert the dialog's client size and every control's rectangle
 * from dialog units to pixels. Each control with a number has that number stored as a widget
 * property and an object name, and goes into the returned map. ControlIdOf reads the number back,
 * so other code can find a widget by number among the dialog's children.
 */
#include "controls/qt/dialog_template.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "controls/qt/app_icon.h"
#include "controls/qt/qt_text.h"

namespace tv {
namespace {

// This is the one property name that SetControlId writes and ControlIdOf reads.
constexpr const char* kControlIdProperty = "tallyvaneControlId";

QWidget* MakeControl(QWidget* dialog, const res::ControlTemplate& control) {
    using res::ControlKind;
    switch (control.kind) {
        case ControlKind::kIcon: {
            auto* label = new QLabel(dialog);
            // An icon control shows the application icon at 32 by 32 pixels, whatever its template
            // text says.
            label->setPixmap(ApplicationIcon().pixmap(32, 32));
            return label;
        }
        case ControlKind::kPushButton:
        case ControlKind::kDefaultPushButton: {
            auto* button = new QPushButton(ToQString(control.text), dialog);
            button->setDefault(control.kind == ControlKind::kDefaultPushButton);
            // Auto-default is turned off so that only a button marked as the default in the
            // template answers Enter, and not whichever push button has the focus.
            button->setAutoDefault(false);
            return button;
        }
        case ControlKind::kCheckBox:
            return new QCheckBox(ToQString(control.text), dialog);
        case ControlKind::kDropDownList:
            return new QComboBox(dialog);
        case ControlKind::kListView: {
            auto* list = new QTreeWidget(dialog);
            list->setRootIsDecorated(false);
            list->setUniformRowHeights(true);
            list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            if (control.style & res::kSingleSelection) {
                list->setSelectionMode(QAbstractItemView::SingleSelection);
            }
            return list;
        }
        case ControlKind::kStatic:
            // A static control, like any kind the switch does not name, falls through to the label
            // below.
            break;
    }
    auto* label = new QLabel(ToQString(control.text), dialog);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A client or static edge takes precedence over a plain border: it gives a sunken 2-pixel
    // panel, while a border alone gives a 1-pixel box.
    if (control.exStyle & (res::kExClientEdge | res::kExStaticEdge)) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(2);
    } else if (control.style & res::kBorder) {
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setLineWidth(1);
    }
    return label;
}

}  // namespace

QFont DialogFont(const res::DialogTemplate& dialogTemplate) {
    QFont font(ToQString(dialogTemplate.fontFace));
    // A point size of zero or less falls back to 9 points.
    font.setPointSize(dialogTemplate.fontPoints > 0 ? dialogTemplate.fontPoints : 9);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    // The width of these 52 letters goes to BaseUnitsFromLetters. For example, a width of 364
    // gives (364 / 26 + 1) / 2 = 7 pixels per character.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnitsFromLetters(letters, metrics.height());
}

QRect DialogRectToPixels(int x, int y, int cx, int cy, const DialogBaseUnits& base) {
    const int left = DialogUnitsToPixelsX(x, base);
    const int top = DialogUnitsToPixelsY(y, base);
    // The far edges are converted too, as the dialog manager converts them.
    const int right = DialogUnitsToPixelsX(x + cx, base);
    // Converting the edges rather than the size can change the width. With base x 7, x 5 and cx
    // 10, the left edge is 35/4 = 8.75, rounded to 9, and the right edge is 105/4 = 26.25, rounded
    // to 26, so the width is 17. Converting cx alone would give 17.5, rounded to 18.
    const int bottom = DialogUnitsToPixelsY(y + cy, base);
    return QRect(left, top, right - left, bottom - top);
}

int ControlIdOf(const QWidget* widget) {
    const QVariant id = widget == nullptr ? QVariant() : widget->property(kControlIdProperty);
    // A null widget, or one never given a number, has no valid property and gives -1.
    return id.isValid() ? id.toInt() : -1;
}

void SetControlId(QWidget* widget, int id) {
    widget->setProperty(kControlIdProperty, id);
    // For example, the number 1001 gives the object name "control1001".
    widget->setObjectName(QStringLiteral("control%1").arg(id));
}

std::map<int, QWidget*> BuildDialogControls(QWidget* dialog,
                                            const res::DialogTemplate& dialogTemplate) {
    const QFont font = DialogFont(dialogTemplate);
    dialog->setFont(font);
    const DialogBaseUnits base = BaseUnitsOf(font);
    // The template's cx and cy become the dialog's client size in pixels.
    dialog->resize(DialogUnitsToPixelsX(dialogTemplate.cx, base),
                   DialogUnitsToPixelsY(dialogTemplate.cy, base));
    dialog->setWindowTitle(ToQString(dialogTemplate.caption));

    std::map<int, QWidget*> controls;
    for (const res::ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = MakeControl(dialog, control);
        widget->setGeometry(DialogRectToPixels(control.x, control.y, control.cx, control.cy, base));
        // A control without the visible style bit is built but stays hidden.
        widget->setVisible((control.style & res::kVisible) != 0);
        // A control numbered -1 is built but gets no number and is not in the map. When two
        // controls share a number, both are tagged with it, but the map keeps the later one.
        if (control.id != -1) {
            SetControlId(widget, control.id);
            controls[control.id] = widget;
        }
    }
    return controls;
}

}  // namespace tv
