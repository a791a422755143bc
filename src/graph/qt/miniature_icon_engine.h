// The tray miniature as an icon engine: it keeps a copy of the graph's
// miniature samples and draws them at the size it is asked for, so that a
// tray host asking for 22, 24 or 32 pixels (or 16 at scale 2) gets a sharp
// picture instead of a blurred 16x16 bitmap.
#pragma once

#include <QIconEngine>

#include "graph/push_graph_model.h"
#include "graph/qt/push_graph.h"

namespace tv {

class MiniatureIconEngine final : public QIconEngine {
  public:
    MiniatureIconEngine(const C2DPushGraph::MiniatureLook& look, PushGraphModel model,
                        bool hasSamples);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

    // The miniature drawn in a square of size device pixels.
    QImage Picture(int size) const;

  private:
    C2DPushGraph::MiniatureLook m_look;
    PushGraphModel m_model;
    bool m_hasSamples = false;
};

}  // namespace tv
