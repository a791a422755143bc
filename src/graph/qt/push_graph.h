// C2DPushGraph: the scrolling graph. New samples enter at the right edge and
// older ones move left by the sample spacing; a grid anchored at the bottom,
// a label at the top left and an axis line are drawn behind the series. Each
// repaint draws into one off-screen image and puts it on the screen at once.
// A second copy of every series feeds a 16 x 16 miniature (the tray icon).
#pragma once

#include <QIcon>
#include <QImage>
#include <QWidget>
#include <string>

#include "graph/colour.h"
#include "graph/push_graph_model.h"

class QPainter;

namespace tv {

class C2DPushGraph : public QWidget {
    Q_OBJECT

  public:
    explicit C2DPushGraph(QWidget* parent = nullptr);

    // Takes the place, frame and number of the parent's control placeholderId
    // and deletes the placeholder; false without a parent or placeholder.
    bool CreateFromPlaceholder(int placeholderId, QWidget* parent);

    bool AddSeries(std::uint32_t id, Colour colour);
    void SetSeriesBars(std::uint32_t id, bool bars);
    void SetGridVisible(bool visible) { gridVisible_ = visible; }
    void SetLabelVisible(bool visible) { labelVisible_ = visible; }
    void SetSampleSpacing(std::uint16_t pixels) { model_.SetSampleSpacing(pixels); }
    void SetGridSpacing(int pixels) { gridSpacing_ = pixels; }
    void SetGridColour(Colour colour) { gridColour_ = colour; }
    void SetTextColour(Colour colour) { textColour_ = colour; }
    void SetBackgroundColour(Colour colour) { backgroundColour_ = colour; }
    // The maximum must exceed the minimum; otherwise the range is kept.
    void SetRange(std::int32_t minimum, std::int32_t maximum);
    void SetTopLabel(const std::wstring& text) { topLabel_ = text; }
    const std::wstring& TopLabel() const { return topLabel_; }

    // Stores the sample and prepares the series at once (visible or not), as
    // the paint routine does, then repaints.
    bool AppendSample(std::int32_t value, std::uint32_t id);
    // Repaints the whole control now.
    void Redraw();
    std::int32_t PeakSample() const { return model_.PeakSample(); }

    // Draws the miniature into (0,0)-(16,16) of the painter's device.
    void DrawMiniature(QPainter& painter);
    // The miniature as it is now, as an icon that draws itself at whatever
    // size it is asked for (16x16 as DrawMiniature; other sizes from the
    // same samples, never a scaled bitmap).
    QIcon MiniatureIcon();

    // What the miniature is drawn with besides its samples.
    struct MiniatureLook {
        Colour background = Rgb(0, 0, 0);
        Colour grid = Rgb(0, 150, 0);
        bool gridVisible = true;
    };
    // Draws the miniature of a prepared model into (0,0)-(size,size).
    static void PaintMiniature(QPainter& painter, const MiniatureLook& look,
                               const PushGraphModel& model, bool hasSamples, int size);

    // A frame the user can drag to resize the graph inside its parent.
    void SetSizingBorder(bool on);
    bool HasSizingBorder() const { return sizingBorder_; }

    // The area the series are drawn on, inside the frame.
    QRect ClientRect() const { return contentsRect(); }
    const PushGraphModel& Model() const { return model_; }

  protected:
    virtual void PaintGrid(QPainter& painter, const QRect& rect);
    virtual void PaintSeries(QPainter& painter, const QRect& rect);
    virtual void PaintBar(QPainter& painter, const QRect& rect, const PushGraphLine& series);
    virtual void PaintTopLabel(QPainter& painter, const QRect& rect);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void UpdateMargins();
    // The paint's preparation. A width other than the one the capacity was
    // computed for resets it, also for a hidden graph, which Qt sends no
    // resize event until it is shown.
    void PrepareSeries(int clientWidth);
    void PaintFrame(QPainter& painter);
    Qt::Edges EdgesAt(const QPoint& point) const;

    PushGraphModel model_;
    Colour textColour_ = Rgb(255, 255, 0);
    Colour backgroundColour_ = Rgb(0, 0, 0);
    Colour gridColour_ = Rgb(0, 150, 0);
    std::wstring topLabel_ = L"100%";
    bool labelVisible_ = true;
    bool gridVisible_ = true;
    int gridSpacing_ = 15;
    bool sunkenEdge_ = false;
    bool sizingBorder_ = false;
    int capacityWidth_ = -1;
    QImage backBuffer_;
    // A drag on the sizing border.
    Qt::Edges dragEdges_;
    QPoint dragStart_;
    QRect dragGeometry_;
};

}  // namespace tv
