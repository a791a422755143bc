// C2DPushGraph (Win32): the scrolling graph as a child window drawn with
// GDI. New samples enter at the right edge and older ones move left by the
// sample spacing; a grid anchored at the bottom, a label at the top left and
// an axis line lie behind the series. Each paint draws into one off-screen
// bitmap and puts it on the screen at once, so the graph never flickers.
// The arithmetic is the core's PushGraphModel; this only draws it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "graph/colour.h"
#include "graph/push_graph_model.h"

namespace tv {

class C2DPushGraph {
  public:
    C2DPushGraph() = default;
    ~C2DPushGraph();
    C2DPushGraph(const C2DPushGraph&) = delete;
    C2DPushGraph& operator=(const C2DPushGraph&) = delete;

    // Takes the place, number, edges and visibility of the parent's control
    // placeholderId and destroys the placeholder; false without one.
    bool CreateFromPlaceholder(int placeholderId, HWND parent);
    HWND Window() const { return hwnd_; }

    bool AddSeries(std::uint32_t id, Colour colour) { return model_.AddSeries(id, colour); }
    void SetSeriesBars(std::uint32_t id, bool bars) { model_.SetSeriesBars(id, bars); }
    void SetGridVisible(bool visible) { gridVisible_ = visible; }
    void SetLabelVisible(bool visible) { labelVisible_ = visible; }
    void SetSampleSpacing(std::uint16_t pixels) { model_.SetSampleSpacing(pixels); }
    void SetGridSpacing(int pixels) { gridSpacing_ = pixels; }
    void SetGridColour(Colour colour) { gridColour_ = colour; }
    void SetRange(std::int32_t minimum, std::int32_t maximum) { model_.SetRange(minimum, maximum); }
    void SetTopLabel(const std::wstring& text) { topLabel_ = text; }
    const std::wstring& TopLabel() const { return topLabel_; }
    // A sizing border the user can drag (WS_THICKFRAME).
    void SetSizingBorder(bool on);
    // Called with the client width whenever the graph's size changes.
    void OnClientWidth(std::function<void(int)> notify) { onClientWidth_ = std::move(notify); }

    // Stores the sample and prepares the series at once (visible or not),
    // then invalidates.
    bool AppendSample(std::int32_t value, std::uint32_t id);
    // Repaints now when visible.
    void Redraw();
    int ClientWidth() const;
    const PushGraphModel& Model() const { return model_; }

    // What the miniature is drawn with besides its samples.
    struct MiniatureLook {
        Colour background = Rgb(0, 0, 0);
        Colour grid = Rgb(0, 150, 0);
        bool gridVisible = true;
    };
    // The miniature as it is now, drawn into (0,0)-(size,size) of dc.
    void DrawMiniature(HDC dc, int size);
    static void PaintMiniature(HDC dc, const MiniatureLook& look, const PushGraphModel& model,
                               bool hasSamples, int size);

  private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc, const RECT& client);
    void PrepareSeries(int clientWidth);

    HWND hwnd_ = nullptr;
    PushGraphModel model_;
    Colour textColour_ = Rgb(255, 255, 0);
    Colour backgroundColour_ = Rgb(0, 0, 0);
    Colour gridColour_ = Rgb(0, 150, 0);
    std::wstring topLabel_ = L"100%";
    bool labelVisible_ = true;
    bool gridVisible_ = true;
    int gridSpacing_ = 15;
    int capacityWidth_ = -1;
    std::function<void(int)> onClientWidth_;
};

}  // namespace tv
