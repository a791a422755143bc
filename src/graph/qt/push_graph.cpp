/*
 * Implements the Qt scrolling graph widget: a PushGraphModel holds the samples and works out grid
 * lines, bar rectangles and polyline points, and this code turns them into QPainter calls. A
 * repaint draws background, optional grid, optional top label and the series into an off-screen
 * RGB32 image the size of the contents rect, copies it to the screen, then draws the frame in the
 * margins around it. PrepareSeries must run before the series are read; the model's capacity is
 * reset whenever the client width may have changed (resize, margins, a new width). The static
 * PaintMiniature is shared with MiniatureIconEngine, and an optional sizing border lets the user
 * resize the widget by dragging its edges.
 */
#include "graph/qt/push_graph.h"

#include "graph/qt/miniature_icon_engine.h"

#include <QFontMetrics>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include "controls/qt/dialog_template.h"
#include "controls/qt/qt_text.h"

namespace tv {
namespace {

// Width of the two nested rectangles PaintFrame draws for a sunken placeholder.
constexpr int kSunkenEdge = 2;
// Width of the draggable border: PaintFrame draws three rectangles and EdgesAt tests a band this
// wide.
constexpr int kSizingBorder = 3;
// A dragged edge stops this far from the opposite edge.
constexpr int kSmallestSide = 8;

// A frame of one-pixel edges in the manner of a 3-D rectangle: top and left
// in one colour, bottom and right in the other.
void Draw3dRect(QPainter& painter, const QRect& r, const QColor& topLeft,
                const QColor& bottomRight) {
    // The top and left runs stop one pixel short, so the bottom-right colour owns the top-right
    // and bottom-left corners; for a 4x3 rect the top row covers x 0..2 and the right column all
    // of x 3.
    painter.fillRect(r.left(), r.top(), r.width() - 1, 1, topLeft);
    painter.fillRect(r.left(), r.top(), 1, r.height() - 1, topLeft);
    painter.fillRect(r.left() + r.width() - 1, r.top(), 1, r.height(), bottomRight);
    painter.fillRect(r.left(), r.top() + r.height() - 1, r.width(), 1, bottomRight);
}

// A bar: filled with the series colour in a 3-D frame of its lighter and
// darker shades.
void PaintBarRect(QPainter& painter, const QRect& rect, const PushGraphLine& series) {
    // An empty or inverted rectangle draws nothing, not even its frame.
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    painter.fillRect(rect, ToQColor(series.colour));
    Draw3dRect(painter, rect, ToQColor(PushGraphModel::LightEdge(series.colour)),
               ToQColor(PushGraphModel::DarkEdge(series.colour)));
}

QPen LinePen(Colour colour) {
    QPen pen(ToQColor(colour));
    pen.setWidth(1);
    // Cosmetic keeps the line one device pixel wide whatever the painter's transform.
    pen.setCosmetic(true);
    return pen;
}

QRect ToQRect(const GraphRect& r) {
    // GraphRect's right and bottom are exclusive while this QRect constructor takes inclusive
    // corners: {0,0,5,10} becomes a 5x10 QRect.
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

QPolygon ToPolygon(const std::vector<GraphPoint>& points) {
    QPolygon polygon;
    polygon.reserve(static_cast<int>(points.size()));
    for (const GraphPoint& p : points) {
        polygon.append(QPoint(p.x, p.y));
    }
    return polygon;
}

}  // namespace

C2DPushGraph::C2DPushGraph(QWidget* parent) : QWidget(parent) {
    // The paint covers every pixel itself: no separate background erase.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

bool C2DPushGraph::CreateFromPlaceholder(int placeholderId, QWidget* parent) {
    if (parent == nullptr) {
        return false;
    }
    QWidget* placeholder = nullptr;
    // Only direct children are searched, and the first with the matching id wins.
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (ControlIdOf(child) == placeholderId) {
            placeholder = child;
            break;
        }
    }
    if (placeholder == nullptr) {
        return false;
    }
    setParent(parent);
    const auto* frame = qobject_cast<const QFrame*>(placeholder);
    // Only a QFrame with a sunken shadow gives the graph a sunken edge; any other placeholder
    // gives none.
    sunkenEdge_ = frame != nullptr && (frame->frameShadow() == QFrame::Sunken);
    setProperty("tallyvaneControlId", placeholderId);
    // Id 1003, for example, gives the object name control1003.
    setObjectName(QStringLiteral("control%1").arg(placeholderId));
    setGeometry(placeholder->geometry());
    setVisible(!placeholder->isHidden());
    // Runs after sunkenEdge_ is set so the contents margins include the edge.
    UpdateMargins();
    // The graph now answers to the placeholder's number.
    delete placeholder;
    return true;
}

bool C2DPushGraph::AddSeries(std::uint32_t id, Colour colour) {
    return model_.AddSeries(id, colour);
}

void C2DPushGraph::SetSeriesBars(std::uint32_t id, bool bars) {
    model_.SetSeriesBars(id, bars);
}

void C2DPushGraph::SetRange(std::int32_t minimum, std::int32_t maximum) {
    model_.SetRange(minimum, maximum);
}

bool C2DPushGraph::AppendSample(std::int32_t value, std::uint32_t id) {
    if (!model_.AppendSample(value, id)) {
        return false;
    }
    // The paint's preparation runs now even when the window is hidden, so the
    // series pad and trim alike whether or not anybody looks.
    PrepareSeries(ClientRect().width());
    update();
    return true;
}

void C2DPushGraph::PrepareSeries(int clientWidth) {
    // The -1 held before the first call forces a reset then; afterwards capacity is reset only
    // when the width changes.
    if (clientWidth != capacityWidth_) {
        model_.ResetCapacity();
        capacityWidth_ = clientWidth;
    }
    model_.PrepareSeries(clientWidth);
}

void C2DPushGraph::Redraw() {
    // A hidden widget is skipped; repaint paints at once, where update only schedules.
    if (isVisible()) {
        repaint();
    }
}

void C2DPushGraph::SetSizingBorder(bool on) {
    sizingBorder_ = on;
    setMouseTracking(on);
    UpdateMargins();
}

void C2DPushGraph::UpdateMargins() {
    // The borders add up: a sunken placeholder with a sizing border gets 5 pixels on every side.
    const int margin = (sunkenEdge_ ? kSunkenEdge : 0) + (sizingBorder_ ? kSizingBorder : 0);
    setContentsMargins(margin, margin, margin, margin);
    // New margins change the client width, so the model's capacity is reset.
    model_.ResetCapacity();
    update();
}

void C2DPushGraph::paintEvent(QPaintEvent*) {
    const QRect client = ClientRect();
    QPainter screen(this);
    // With an empty client (zero size, or a frame filling the widget) only the frame is drawn.
    if (!client.isEmpty()) {
        // The buffer is kept between paints and reallocated only when the client size changes.
        if (backBuffer_.size() != client.size()) {
            backBuffer_ = QImage(client.size(), QImage::Format_RGB32);
        }
        QPainter memory(&backBuffer_);
        // The buffer has its own origin, so drawing uses the client size at 0,0 and the image is
        // placed at the client's top-left.
        const QRect rect(0, 0, client.width(), client.height());
        memory.setClipRect(rect);
        memory.fillRect(rect, ToQColor(backgroundColour_));
        // Transparent mode keeps text from filling a box behind its glyphs.
        memory.setBackgroundMode(Qt::TransparentMode);
        memory.setFont(font());
        if (gridVisible_) {
            PaintGrid(memory, rect);
        }
        if (labelVisible_) {
            PaintTopLabel(memory, rect);
        }
        // Series come last so they lie over the grid and label.
        PaintSeries(memory, rect);
        // The buffer painter is ended so its drawing is finished before the image is copied.
        memory.end();
        screen.drawImage(client.topLeft(), backBuffer_);
    }
    // The frame is drawn on the widget itself, in the margins outside the client.
    PaintFrame(screen);
}

void C2DPushGraph::PaintFrame(QPainter& painter) {
    QRect r = rect();
    if (sizingBorder_) {
        const QPalette& p = palette();
        // Three nested rectangles: the outer in light and shadow, the inner two in button colour;
        // each step shrinks r by one so the sunken edge starts inside them.
        for (int i = 0; i < kSizingBorder; ++i) {
            const bool outer = i == 0;
            Draw3dRect(painter, r, outer ? p.light().color() : p.button().color(),
                       outer ? p.shadow().color() : p.button().color());
            r.adjust(1, 1, -1, -1);
        }
    }
    // Two nested rectangles, outer mid over light and inner shadow over button, the two pixels of
    // kSunkenEdge.
    if (sunkenEdge_) {
        Draw3dRect(painter, r, palette().mid().color(), palette().light().color());
        r.adjust(1, 1, -1, -1);
        Draw3dRect(painter, r, palette().shadow().color(), palette().button().color());
    }
}

void C2DPushGraph::PaintGrid(QPainter& painter, const QRect& rect) {
    painter.setPen(LinePen(gridColour_));
    // The client rect here always starts at 0, so columns span 0 up to the width.
    for (int y : PushGraphModel::GridRows(rect.height(), gridSpacing_)) {
        painter.drawLine(rect.left(), y, rect.right(), y);
    }
    for (int x :
         PushGraphModel::GridColumns(rect.left(), rect.left() + rect.width(), gridSpacing_)) {
        painter.drawLine(x, 0, x, rect.height());
    }
}

void C2DPushGraph::PaintTopLabel(QPainter& painter, const QRect& rect) {
    const QString label = ToQString(topLabel_);
    const QFontMetrics metrics(painter.font());
    const int cx = metrics.horizontalAdvance(label);
    const int x = (cx + 6) / 2 - cx / 2;  // 3 for every width
    painter.setPen(ToQColor(textColour_));
    // A box one pixel wider than the advance, 2 pixels down, aligned top-left so the text is not
    // centred in it.
    painter.drawText(QRect(x, 2, cx + 1, metrics.height()), Qt::AlignLeft | Qt::AlignTop, label);
    painter.setPen(LinePen(gridColour_));
    // The axis line at x 0 is drawn only with the label, in the grid colour.
    painter.drawLine(0, 0, 0, rect.height());
}

void C2DPushGraph::PaintSeries(QPainter& painter, const QRect& rect) {
    // Prepared with the buffer's width so the capacity follows the current client before the
    // series are read.
    PrepareSeries(rect.width());
    const int h = rect.height();
    for (const PushGraphLine& line : model_.Series()) {
        if (line.samples.empty()) {
            continue;
        }
        if (line.bars) {
            // Bars are laid out from the left edge of the client.
            for (const GraphRect& bar : model_.BarRects(line, rect.left(), h)) {
                PaintBar(painter, ToQRect(bar), line);
            }
            continue;
        }
        painter.setPen(LinePen(line.colour));
        // Polyline points are computed from the right edge, where new samples enter.
        painter.drawPolyline(ToPolygon(model_.PolylinePoints(line, rect.left() + rect.width(), h)));
    }
}

// Virtual hook; the default paints the same framed bar as the miniature.
void C2DPushGraph::PaintBar(QPainter& painter, const QRect& rect, const PushGraphLine& series) {
    PaintBarRect(painter, rect, series);
}

void C2DPushGraph::DrawMiniature(QPainter& painter) {
    // PrepareMiniature must run before painting; its result says whether there is anything to
    // plot.
    const bool hasSamples = model_.PrepareMiniature();
    PaintMiniature(painter, {backgroundColour_, gridColour_, gridVisible_}, model_, hasSamples,
                   PushGraphModel::kMiniatureSize);
}

QIcon C2DPushGraph::MiniatureIcon() {
    const bool hasSamples = model_.PrepareMiniature();
    // The engine's constructor takes the model by value, so the icon holds a copy of model_ as it
    // is at this call.
    return QIcon(new MiniatureIconEngine({backgroundColour_, gridColour_, gridVisible_}, model_,
                                         hasSamples));
}

void C2DPushGraph::PaintMiniature(QPainter& painter, const MiniatureLook& look,
                                  const PushGraphModel& model, bool hasSamples, int size) {
    const QRect square(0, 0, size, size);
    // save and restore leave the caller's clip, pen and hints as they were.
    painter.save();
    // Antialiasing off keeps one-pixel lines and bar edges sharp at small sizes.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setClipRect(square);
    painter.fillRect(square, ToQColor(look.background));
    Draw3dRect(painter, square, QColor(128, 128, 128), QColor(200, 200, 200));
    if (look.gridVisible) {
        painter.setPen(LinePen(look.grid));
        for (int y : PushGraphModel::MiniatureGridRows(size)) {
            // QPainter line ends are inclusive, so size - 1 is the last pixel of the square.
            painter.drawLine(0, y, size - 1, y);
        }
        for (int x : PushGraphModel::MiniatureGridColumns(size)) {
            painter.drawLine(x, 0, x, size - 1);
        }
    }
    if (hasSamples) {
        for (const PushGraphLine& line : model.MiniatureSeries()) {
            if (line.bars) {
                for (const GraphRect& bar : model.MiniatureBarRects(line, size)) {
                    PaintBarRect(painter, ToQRect(bar), line);
                }
                continue;
            }
            const QPolygon points = ToPolygon(model.MiniaturePolyline(line, size));
            // An empty polyline is skipped; a single point is drawn as a dot, since a polyline
            // needs two points to show anything.
            if (points.isEmpty()) {
                continue;
            }
            painter.setPen(LinePen(line.colour));
            if (points.size() == 1) {
                painter.drawPoint(points.front());
            } else {
                painter.drawPolyline(points);
            }
        }
    }
    painter.restore();
}

void C2DPushGraph::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new size means a new client width, so capacity is reset and a repaint scheduled.
    model_.ResetCapacity();
    update();
}

Qt::Edges C2DPushGraph::EdgesAt(const QPoint& point) const {
    Qt::Edges edges;
    if (!sizingBorder_) {
        return edges;
    }
    // Points within three pixels of an edge hit it and corners hit two; on a 100-wide widget x
    // 97..99 is the right edge.
    if (point.x() < kSizingBorder) {
        edges |= Qt::LeftEdge;
    }
    if (point.x() >= width() - kSizingBorder) {
        edges |= Qt::RightEdge;
    }
    if (point.y() < kSizingBorder) {
        edges |= Qt::TopEdge;
    }
    if (point.y() >= height() - kSizingBorder) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

void C2DPushGraph::mousePressEvent(QMouseEvent* event) {
    // Only a left press on the border starts a drag; any other press clears dragEdges_. Start
    // point and geometry are recorded either way.
    dragEdges_ =
        event->button() == Qt::LeftButton ? EdgesAt(event->position().toPoint()) : Qt::Edges();
    // Global coordinates, since the widget moves under the pointer while dragging.
    dragStart_ = event->globalPosition().toPoint();
    dragGeometry_ = geometry();
    event->accept();  // the graph keeps its clicks to itself
}

void C2DPushGraph::mouseMoveEvent(QMouseEvent* event) {
    // Without a drag, a move only picks the cursor; mouse tracking is on only while the sizing
    // border is.
    if (dragEdges_ == Qt::Edges()) {
        const Qt::Edges edges = EdgesAt(event->position().toPoint());
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (horizontal && vertical) {
            // Top-left and bottom-right corners take the falling diagonal, the other two corners
            // the rising one.
            const bool falling = ((edges & Qt::LeftEdge) && (edges & Qt::TopEdge)) ||
                                 ((edges & Qt::RightEdge) && (edges & Qt::BottomEdge));
            setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        } else if (horizontal) {
            setCursor(Qt::SizeHorCursor);
        } else if (vertical) {
            setCursor(Qt::SizeVerCursor);
        } else {
            unsetCursor();
        }
        return;
    }
    // Deltas are measured from the press-time geometry, not the last move, so the edge stays under
    // the pointer.
    const QPoint delta = event->globalPosition().toPoint() - dragStart_;
    QRect g = dragGeometry_;
    if (dragEdges_ & Qt::LeftEdge) {
        // Each moved edge is clamped kSmallestSide from the opposite one: dragging the left edge
        // of x 10..50 by +45 stops at 42.
        g.setLeft(std::min(g.left() + delta.x(), g.right() - kSmallestSide));
    }
    if (dragEdges_ & Qt::RightEdge) {
        g.setRight(std::max(g.right() + delta.x(), g.left() + kSmallestSide));
    }
    if (dragEdges_ & Qt::TopEdge) {
        g.setTop(std::min(g.top() + delta.y(), g.bottom() - kSmallestSide));
    }
    if (dragEdges_ & Qt::BottomEdge) {
        g.setBottom(std::max(g.bottom() + delta.y(), g.top() + kSmallestSide));
    }
    setGeometry(g);
}

void C2DPushGraph::mouseReleaseEvent(QMouseEvent* event) {
    // A release ends any drag, whichever button.
    dragEdges_ = Qt::Edges();
    event->accept();
}

}  // namespace tv
