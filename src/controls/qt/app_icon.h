// Icon 128, the application icon, at its three sizes.
#pragma once

#include <QIcon>
#include <QImage>

namespace tv {

QImage ApplicationIconImage(int size);
// The 16, 32 and 48 pixel images in one icon.
QIcon ApplicationIcon();

}  // namespace tv
