// The core keeps its texts as std::wstring; Qt wants QString. Converted here,
// at the edge of the windows only.
#pragma once

#include <QColor>
#include <QString>
#include <string>

#include "graph/colour.h"

namespace tv {

inline QString ToQString(const std::wstring& text) {
    return QString::fromStdWString(text);
}
inline std::wstring FromQString(const QString& text) {
    return text.toStdWString();
}
inline QColor ToQColor(Colour colour) {
    return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour));
}

}  // namespace tv
