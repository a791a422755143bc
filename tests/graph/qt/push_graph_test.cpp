#include "graph/qt/push_graph.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>

namespace tv {
namespace {

constexpr QRgb kGreen = qRgb(0, 255, 0);

// A bare graph (no frame) whose client area is 400 x 150.
struct BareGraph {
    BareGraph() {
        graph.resize(400, 150);
        graph.AddSeries(0, Rgb(0, 255, 0));
        graph.SetGridVisible(false);
        graph.SetLabelVisible(false);
        graph.SetSampleSpacing(2);
        graph.SetRange(0, 1000);
    }
    QImage Paint() { return graph.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    C2DPushGraph graph;
};

TEST(PushGraphWidgetTest, SamplesEnterAtTheRightEdgeAtTheirHeight) {
    BareGraph g;
    ASSERT_EQ(g.graph.ClientRect(), QRect(0, 0, 400, 150));
    g.graph.AppendSample(500, 0);
    QImage image = g.Paint();
    EXPECT_EQ(image.pixel(398, 75), kGreen);  // 500 of 1000 on 150 pixels
    EXPECT_NE(image.pixel(398, 74), kGreen);
    EXPECT_EQ(g.graph.Model().Capacity(), 202);

    g.graph.AppendSample(5000, 0);  // clamped: drawn at the top edge
    image = g.Paint();
    EXPECT_EQ(image.pixel(398, 0), kGreen);
    EXPECT_EQ(image.pixel(396, 75), kGreen);  // the older sample moved left
}

TEST(PushGraphWidgetTest, GridIsAnchoredAtTheBottomAndTheLabelSitsAtThreeTwo) {
    BareGraph g;
    g.graph.SetGridVisible(true);
    g.graph.SetGridSpacing(10);
    g.graph.SetLabelVisible(true);
    g.graph.SetTopLabel(L"5MB/S");
    const QImage image = g.Paint();
    const QRgb grid = qRgb(0, 150, 0);
    EXPECT_EQ(image.pixel(205, 149), grid);
    EXPECT_EQ(image.pixel(205, 139), grid);
    EXPECT_NE(image.pixel(205, 148), grid);
    EXPECT_EQ(image.pixel(10, 100), grid);
    EXPECT_EQ(image.pixel(0, 120), grid);  // the axis line
    // The label's yellow pixels start at x = 3 and y = 2.
    int minX = 1000, minY = 1000, count = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 80; ++x) {
            if (image.pixel(x, y) == qRgb(255, 255, 0)) {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                ++count;
            }
        }
    }
    ASSERT_GT(count, 10);
    EXPECT_GE(minX, 3);
    EXPECT_LE(minX, 5);
    EXPECT_GE(minY, 2);
}

TEST(PushGraphWidgetTest, BarsHaveLightAndDarkEdges) {
    BareGraph g;
    g.graph.AddSeries(1, Rgb(100, 150, 200));
    g.graph.SetSeriesBars(1, true);
    g.graph.SetSampleSpacing(4);
    g.graph.AppendSample(1000, 1);
    const QImage image = g.Paint();
    // Bar 0 spans x = 1 .. 3 (right edge exclusive at 4), full height.
    EXPECT_EQ(image.pixel(1, 50), qRgb(140, 190, 240));  // left edge: light
    EXPECT_EQ(image.pixel(2, 0), qRgb(140, 190, 240));   // top edge: light
    EXPECT_EQ(image.pixel(3, 50), qRgb(60, 110, 160));   // right edge: dark
    EXPECT_EQ(image.pixel(2, 149), qRgb(60, 110, 160));  // bottom edge: dark
    EXPECT_EQ(image.pixel(2, 50), qRgb(100, 150, 200));  // fill
}

TEST(PushGraphWidgetTest, MiniatureHasFrameDenseGridAndItsOwnScale) {
    BareGraph g;
    g.graph.SetGridVisible(true);
    g.graph.SetGridColour(Rgb(0, 128, 0));
    for (int i = 0; i < 20; ++i) {
        g.graph.AppendSample(4, 0);
    }
    QImage mini(16, 16, QImage::Format_RGB32);
    {
        QPainter painter(&mini);
        g.graph.DrawMiniature(painter);
    }
    const QRgb grid = qRgb(0, 128, 0);
    EXPECT_EQ(mini.pixel(0, 0), qRgb(128, 128, 128));  // frame, top-left edges
    EXPECT_EQ(mini.pixel(0, 8), qRgb(128, 128, 128));
    EXPECT_EQ(mini.pixel(8, 15), grid);  // the grid covers the bottom edge
    EXPECT_EQ(mini.pixel(3, 2), grid);
    EXPECT_EQ(mini.pixel(2, 3), grid);
    EXPECT_EQ(mini.pixel(2, 2), qRgb(0, 0, 0));
    // Samples of 4 on the minimum scale of 10: y = 16 - 16 * 4 / 10 = 10.
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(mini.pixel(x, 10), kGreen) << x;
    }
    EXPECT_EQ(g.graph.Model().MiniatureSeries()[0].samples.size(), 16u);

    g.graph.AppendSample(50, 0);  // now scaled to 50: the newest touches the top row
    {
        QPainter painter(&mini);
        g.graph.DrawMiniature(painter);
    }
    EXPECT_EQ(mini.pixel(15, 0), kGreen);
    EXPECT_EQ(mini.pixel(5, 15), kGreen);  // 4 of 50: y = 16 - 16 * 4 / 50 = 15, over the grid
}

// The tray icon draws the miniature at the size the host asks: the 16x16
// drawing itself at 16, and at other sizes the same samples drawn sharp
// (only the drawing's own colours, no blend of a scaled bitmap).
TEST(PushGraphWidgetTest, MiniatureIconIsTheSixteenPixelDrawingAndSharpAtOtherSizes) {
    BareGraph g;
    g.graph.SetGridVisible(true);
    g.graph.SetGridColour(Rgb(0, 128, 0));
    for (int v : {1, 3, 9, 4, 7, 2, 8, 5, 6, 10, 2, 9, 3, 7, 4, 8}) {
        g.graph.AppendSample(v, 0);
    }
    QImage drawn(16, 16, QImage::Format_RGB32);
    {
        QPainter painter(&drawn);
        g.graph.DrawMiniature(painter);
    }
    const QIcon icon = g.graph.MiniatureIcon();
    EXPECT_EQ(icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_RGB32), drawn);

    const QSet<QRgb> palette = {qRgb(0, 0, 0), qRgb(0, 128, 0), kGreen, qRgb(128, 128, 128),
                                qRgb(200, 200, 200)};
    for (int size : {20, 22, 24, 32}) {
        SCOPED_TRACE(size);
        const QImage big = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(big.size(), QSize(size, size));
        int green = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                EXPECT_TRUE(palette.contains(big.pixel(x, y))) << x << "," << y;
                green += big.pixel(x, y) == kGreen ? 1 : 0;
            }
        }
        EXPECT_GT(green, 16);  // the line is there, at least a pixel per sample
        // The frame stays one pixel wide: drawn, not stretched.
        EXPECT_EQ(big.pixel(0, size / 2), qRgb(128, 128, 128));
        EXPECT_NE(big.pixel(1, size / 2), qRgb(128, 128, 128));
    }
}

TEST(PushGraphWidgetTest, SizingBorderDragResizesTheGraphAndItsCapacity) {
    QWidget parent;
    parent.resize(600, 300);
    BareGraph g;
    g.graph.setParent(&parent);
    g.graph.SetSizingBorder(true);
    g.graph.setGeometry(0, 0, 406, 156);  // a 400 x 150 client inside the 3-pixel border
    EXPECT_EQ(g.graph.ClientRect(), QRect(3, 3, 400, 150));
    g.graph.AppendSample(10, 0);
    EXPECT_EQ(g.graph.Model().Capacity(), 202);

    auto send = [&g](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(g.graph.mapToGlobal(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&g.graph, &event);
    };
    send(QEvent::MouseButtonPress, {405, 80}, Qt::LeftButton);  // on the right border
    send(QEvent::MouseMove, {305, 80}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {305, 80}, Qt::NoButton);
    EXPECT_EQ(g.graph.geometry(), QRect(0, 0, 306, 156));
    // Recomputed for the new width, even though the hidden graph got no resize event.
    g.graph.AppendSample(10, 0);
    EXPECT_EQ(g.graph.Model().Capacity(), 152);

    // A press inside the client area moves nothing.
    send(QEvent::MouseButtonPress, {100, 80}, Qt::LeftButton);
    send(QEvent::MouseMove, {50, 20}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {50, 20}, Qt::NoButton);
    EXPECT_EQ(g.graph.geometry(), QRect(0, 0, 306, 156));
}

}  // namespace
}  // namespace tv
