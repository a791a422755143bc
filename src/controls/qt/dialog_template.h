// Builds a dialog's controls from a template of res/: the font, the conversion
// of dialog units to pixels with that font's base units, and one child widget
// per control, found again by its number.
#pragma once

#include <QFont>
#include <QRect>
#include <map>

#include "controls/dialog_units.h"
#include "res/resources.h"

class QWidget;

namespace tv {

// The template's font: its face and point size; a face the system lacks
// falls back to one that has the glyphs (the Chinese texts need a CJK font).
QFont DialogFont(const res::DialogTemplate& dialogTemplate);
// Base units of a font, measured as the dialog manager measures them.
DialogBaseUnits BaseUnitsOf(const QFont& font);
QRect DialogRectToPixels(int x, int y, int cx, int cy, const DialogBaseUnits& base);

// The control number a child widget was built for; -1 for none.
int ControlIdOf(const QWidget* widget);
// Gives a widget a control number (and the object name that goes with it),
// as for a widget that takes the place of a template's control.
void SetControlId(QWidget* widget, int id);

// Creates the template's controls as children of dialog (statics become
// labels, buttons push buttons or check boxes, drop-down lists combo boxes,
// list views tree widgets in report form), sets the font and the client size, and returns the
// controls that have a number.
std::map<int, QWidget*> BuildDialogControls(QWidget* dialog,
                                            const res::DialogTemplate& dialogTemplate);

}  // namespace tv
