/*
 * Serves the graph's miniature as a Qt icon engine that draws a fresh square picture at each
 * requested size instead of scaling one bitmap. The constructor keeps its own look, model (taken
 * by value) and samples flag, and clone copies the same three. paint and pixmap both go through
 * Picture, which fills an opaque black square and hands it to C2DPushGraph::PaintMiniature.
 */
#include "graph/qt/miniature_icon_engine.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace tv {

MiniatureIconEngine::MiniatureIconEngine(const C2DPushGraph::MiniatureLook& look,
                                         PushGraphModel model, bool hasSamples)
    : m_look(look), m_model(std::move(model)), m_hasSamples(hasSamples) {}

QImage MiniatureIconEngine::Picture(int size) const {
    // A size of zero or less becomes 1, so the QImage is never empty.
    size = std::max(size, 1);
    // Opaque, as the all-black mask makes the icon.
    QImage picture(size, size, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    C2DPushGraph::PaintMiniature(painter, m_look, m_model, m_hasSamples, size);
    return picture;
}

void MiniatureIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) {
    // Drawn in the device's own pixels: at scale 2 a 16-point square is 32.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
    const int side = std::min(rect.width(), rect.height());
    // Worked: a 16x16 rect at ratio 2 asks for a 32-pixel picture; at ratio 1.25 lround gives 20.
    QImage picture = Picture(static_cast<int>(std::lround(side * ratio)));
    // With the ratio set, drawImage places the 32-pixel image over 16 logical pixels.
    picture.setDevicePixelRatio(ratio);
    // A non-square rect centres the square: a 24x16 rect gives side 16 and an x offset of 4.
    const QPoint corner(rect.x() + (rect.width() - side) / 2,
                        rect.y() + (rect.height() - side) / 2);
    painter->drawImage(corner, picture);
}

QPixmap MiniatureIconEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State) {
    const int side = std::min(size.width(), size.height());
    // No device ratio here: the pixmap is side pixels square.
    return QPixmap::fromImage(Picture(side));
}

QSize MiniatureIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    const int side = std::min(size.width(), size.height());
    return QSize(side, side);
}

QList<QSize> MiniatureIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    // What tray hosts ask for; any other size is drawn as well.
    return {QSize(16, 16), QSize(20, 20), QSize(22, 22), QSize(24, 24),
            QSize(32, 32), QSize(48, 48), QSize(64, 64)};
}

QIconEngine* MiniatureIconEngine::clone() const {
    return new MiniatureIconEngine(m_look, m_model, m_hasSamples);
}

QString MiniatureIconEngine::key() const {
    return QStringLiteral("tallyvane-miniature");
}

}  // namespace tv
