/*
 * Implements the Win32 scrolling graph as a child window that takes a dialog placeholder's place,
 * using the same PushGraphModel as the Qt build for layout. The window is subclassed at creation:
 * WindowProc finds the object through GWLP_USERDATA and forwards to Handle, which double-buffers
 * WM_PAINT through a memory bitmap and Paint. Paint draws background, grid, label with axis line
 * and series with GDI; PaintMiniature draws the small icon picture the same way. WM_SIZE resets
 * the model's capacity, AppendSample prepares the series even while hidden, and the destructor and
 * WM_NCDESTROY clear the user-data pointer so later messages go to the default procedure.
 */
#include "graph/win32/push_graph.h"

#include <vector>

namespace tv {
namespace {

constexpr wchar_t kClassName[] = L"TallyvanePushGraph";

// A GDI object selected for the scope of a drawing step, then deleted.
class Selected {
  public:
    // The previously selected object is saved here and reselected before deletion, as GDI objects
    // should not be deleted while selected into a DC.
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), old_(SelectObject(dc, object)) {}
    ~Selected() {
        SelectObject(dc_, old_);
        DeleteObject(object_);
    }
    // Not copyable, so each object is deleted once.
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

  private:
    HDC dc_;
    HGDIOBJ object_;
    HGDIOBJ old_;
};

// Right and bottom are exclusive, as in RECT; a brush is made and deleted per call.
void Fill(HDC dc, int left, int top, int right, int bottom, Colour colour) {
    const RECT r{left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// One-pixel edges: top and left in one colour, bottom and right in the other.
void Draw3dRect(HDC dc, const RECT& r, Colour topLeft, Colour bottomRight) {
    // The top and left runs stop one short, so the bottom-right colour owns the top-right and
    // bottom-left corners; for RECT{0,0,4,3} the top row spans x 0..2.
    Fill(dc, r.left, r.top, r.right - 1, r.top + 1, topLeft);
    Fill(dc, r.left, r.top, r.left + 1, r.bottom - 1, topLeft);
    Fill(dc, r.right - 1, r.top, r.right, r.bottom, bottomRight);
    Fill(dc, r.left, r.bottom - 1, r.right, r.bottom, bottomRight);
}

void PaintBarRect(HDC dc, const GraphRect& bar, const PushGraphLine& series) {
    // An empty or inverted bar draws nothing, not even its frame.
    if (bar.right <= bar.left || bar.bottom <= bar.top) {
        return;
    }
    Fill(dc, bar.left, bar.top, bar.right, bar.bottom, series.colour);
    Draw3dRect(dc, RECT{bar.left, bar.top, bar.right, bar.bottom},
               PushGraphModel::LightEdge(series.colour), PushGraphModel::DarkEdge(series.colour));
}

void Polyline(HDC dc, const std::vector<GraphPoint>& points, Colour colour) {
    if (points.empty()) {
        return;
    }
    // The pen lives until either return, where Selected reselects the old pen and deletes it.
    Selected pen(dc, CreatePen(PS_SOLID, 1, colour));
    // A single point is set as one pixel, as a one-point Polyline draws nothing.
    if (points.size() == 1) {
        SetPixel(dc, points.front().x, points.front().y, colour);
        return;
    }
    std::vector<POINT> gdi;
    gdi.reserve(points.size());
    for (const GraphPoint& p : points) {
        gdi.push_back(POINT{p.x, p.y});
    }
    ::Polyline(dc, gdi.data(), static_cast<int>(gdi.size()));
    SetPixel(dc, gdi.back().x, gdi.back().y, colour);  // GDI leaves a line's last pixel out
}

void Line(HDC dc, int x0, int y0, int x1, int y1) {
    // LineTo leaves its end pixel out, so callers end lines one past the last pixel.
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

bool RegisterGraphClass() {
    // Registered once per process through a function-local static; a failed registration stays
    // false for every later call.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = &DefWindowProcW;  // replaced per window at creation
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

}  // namespace

C2DPushGraph::~C2DPushGraph() {
    // Only a live window is unhooked: a null pointer and the default procedure keep later messages
    // away from this object.
    if (hwnd_ != nullptr && IsWindow(hwnd_)) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
    }
}

bool C2DPushGraph::CreateFromPlaceholder(int placeholderId, HWND parent) {
    // GetDlgItem finds the placeholder by its control id within the parent.
    HWND placeholder = parent != nullptr ? GetDlgItem(parent, placeholderId) : nullptr;
    if (placeholder == nullptr || !RegisterGraphClass()) {
        return false;
    }
    RECT r;
    GetWindowRect(placeholder, &r);
    // Screen coordinates to the parent's client coordinates; the RECT is treated as two POINTs.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    const LONG style = GetWindowLongW(placeholder, GWL_STYLE);
    // Its edges, not its transparency: the graph paints every pixel itself.
    const LONG exStyle = GetWindowLongW(placeholder, GWL_EXSTYLE) & ~WS_EX_TRANSPARENT;
    // Only WS_VISIBLE is taken from the placeholder's style; its id becomes the child's id.
    hwnd_ = CreateWindowExW(exStyle, kClassName, L"", WS_CHILD | (style & WS_VISIBLE), r.left,
                            r.top, r.right - r.left, r.bottom - r.top, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(placeholderId)),
                            GetModuleHandleW(nullptr), nullptr);
    if (hwnd_ == nullptr) {
        return false;
    }
    // Until user data holds the object, WindowProc passes messages to the default procedure.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
    // Keeps the placeholder's place in the tab and z order.
    SetWindowPos(hwnd_, placeholder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The graph takes its parent's font, read back for the label.
    SendMessageW(hwnd_, WM_SETFONT, SendMessageW(parent, WM_GETFONT, 0, 0), FALSE);
    DestroyWindow(placeholder);
    return true;
}

void C2DPushGraph::SetSizingBorder(bool on) {
    if (hwnd_ == nullptr) {
        return;
    }
    LONG style = GetWindowLongW(hwnd_, GWL_STYLE);
    // WS_THICKFRAME gives the system sizing border; SWP_FRAMECHANGED makes Windows recompute the
    // non-client area so the client width changes.
    style = on ? (style | WS_THICKFRAME) : (style & ~WS_THICKFRAME);
    SetWindowLongW(hwnd_, GWL_STYLE, style);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

int C2DPushGraph::ClientWidth() const {
    RECT client{};
    if (hwnd_ != nullptr) {
        GetClientRect(hwnd_, &client);
    }
    // Zero when there is no window.
    return client.right - client.left;
}

bool C2DPushGraph::AppendSample(std::int32_t value, std::uint32_t id) {
    if (!model_.AppendSample(value, id)) {
        return false;
    }
    // The paint's preparation runs now even when the window is hidden, so the
    // series pad and trim alike whether or not anybody looks.
    PrepareSeries(ClientWidth());
    if (hwnd_ != nullptr) {
        InvalidateRect(hwnd_, nullptr, FALSE);
    }
    return true;
}

void C2DPushGraph::PrepareSeries(int clientWidth) {
    if (clientWidth != capacityWidth_) {
        model_.ResetCapacity();
        capacityWidth_ = clientWidth;
    }
    model_.PrepareSeries(clientWidth);
}

void C2DPushGraph::Redraw() {
    if (hwnd_ != nullptr && IsWindowVisible(hwnd_)) {
        // RDW_UPDATENOW paints at once rather than waiting for the message loop.
        RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
}

LRESULT CALLBACK C2DPushGraph::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<C2DPushGraph*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages before setup or after unhooking go to the default procedure.
    if (self == nullptr) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->Handle(message, wParam, lParam);
}

LRESULT C2DPushGraph::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the paint covers every pixel
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC screen = BeginPaint(hwnd_, &ps);
            RECT client;
            GetClientRect(hwnd_, &client);
            // A zero-sized client skips the buffer and only validates the update region.
            if (client.right > 0 && client.bottom > 0) {
                HDC memory = CreateCompatibleDC(screen);
                // Made from the screen DC, since a bitmap compatible with a fresh memory DC is
                // monochrome.
                HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
                HGDIOBJ old = SelectObject(memory, bitmap);
                Paint(memory, client);
                BitBlt(screen, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
                // The old bitmap is reselected before the new one is deleted.
                SelectObject(memory, old);
                DeleteObject(bitmap);
                DeleteDC(memory);
            }
            EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_SIZE:
            // A new size means a new client width, so capacity is reset and the window repainted.
            model_.ResetCapacity();
            InvalidateRect(hwnd_, nullptr, FALSE);
            if (onClientWidth_) {
                // The callback, when set, gets the new client width from the low word.
                onClientWidth_(LOWORD(lParam));
            }
            return 0;
        case WM_SETFONT:
            // The font handle is kept as a window property, read back by WM_GETFONT and thus by
            // Paint.
            SetPropW(hwnd_, L"TallyvaneFont", reinterpret_cast<HANDLE>(wParam));
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(GetPropW(hwnd_, L"TallyvaneFont"));
        case WM_NCDESTROY:
            // Last message: the property is removed and hwnd_ cleared, so the methods that check
            // hwnd_ skip their window calls.
            RemovePropW(hwnd_, L"TallyvaneFont");
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            return 0;
        case WM_CONTEXTMENU:
        case WM_LBUTTONDBLCLK:
            // The meter window's context menu and double click cover the graph.
            return SendMessageW(
                GetParent(hwnd_), message,
                message == WM_CONTEXTMENU ? reinterpret_cast<WPARAM>(GetParent(hwnd_)) : wParam,
                lParam);
        default:
            return DefWindowProcW(hwnd_, message, wParam, lParam);
    }
}

void C2DPushGraph::Paint(HDC dc, const RECT& rect) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // The paint rect is a client rect, so drawing starts at 0,0.
    Fill(dc, 0, 0, width, height, backgroundColour_);
    SetBkMode(dc, TRANSPARENT);
    if (gridVisible_) {
        Selected pen(dc, CreatePen(PS_SOLID, 1, gridColour_));
        for (int y : PushGraphModel::GridRows(height, gridSpacing_)) {
            // Lines end at the width, one past the last column, as LineTo leaves the end pixel
            // out.
            Line(dc, 0, y, width, y);
        }
        for (int x : PushGraphModel::GridColumns(0, width, gridSpacing_)) {
            Line(dc, x, 0, x, height);
        }
    }
    if (labelVisible_) {
        HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd_, WM_GETFONT, 0, 0));
        // Without a font the DC's current font is used and nothing needs restoring.
        HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
        SIZE extent{};
        GetTextExtentPoint32W(dc, topLabel_.c_str(), static_cast<int>(topLabel_.size()), &extent);
        const int x = (extent.cx + 6) / 2 - extent.cx / 2;  // 3 for every width
        SetTextColor(dc, textColour_);
        TextOutW(dc, x, 2, topLabel_.c_str(), static_cast<int>(topLabel_.size()));
        if (oldFont != nullptr) {
            SelectObject(dc, oldFont);
        }
        Selected pen(dc, CreatePen(PS_SOLID, 1, gridColour_));
        Line(dc, 0, 0, 0, height);
    }
    // Prepared with the paint width before the series are read, resetting capacity if the width
    // changed.
    PrepareSeries(width);
    for (const PushGraphLine& line : model_.Series()) {
        if (line.samples.empty()) {
            continue;
        }
        if (line.bars) {
            // Bars are laid out from x 0; polylines from the right edge, where new samples enter.
            for (const GraphRect& bar : model_.BarRects(line, 0, height)) {
                PaintBarRect(dc, bar, line);
            }
            continue;
        }
        Polyline(dc, model_.PolylinePoints(line, width, height), line.colour);
    }
}

void C2DPushGraph::DrawMiniature(HDC dc, int size) {
    const bool hasSamples = model_.PrepareMiniature();
    PaintMiniature(dc, {backgroundColour_, gridColour_, gridVisible_}, model_, hasSamples, size);
}

void C2DPushGraph::PaintMiniature(HDC dc, const MiniatureLook& look, const PushGraphModel& model,
                                  bool hasSamples, int size) {
    Fill(dc, 0, 0, size, size, look.background);
    // A fixed grey frame, darker top and left, whatever the look's colours.
    Draw3dRect(dc, RECT{0, 0, size, size}, Rgb(128, 128, 128), Rgb(200, 200, 200));
    if (look.gridVisible) {
        Selected pen(dc, CreatePen(PS_SOLID, 1, look.grid));
        for (int y : PushGraphModel::MiniatureGridRows(size)) {
            // Lines run to size, past the last pixel, since LineTo leaves the end out.
            Line(dc, 0, y, size, y);
        }
        for (int x : PushGraphModel::MiniatureGridColumns(size)) {
            Line(dc, x, 0, x, size);
        }
    }
    // Without samples the miniature shows only background, frame and grid.
    if (!hasSamples) {
        return;
    }
    for (const PushGraphLine& line : model.MiniatureSeries()) {
        if (line.bars) {
            for (const GraphRect& bar : model.MiniatureBarRects(line, size)) {
                PaintBarRect(dc, bar, line);
            }
            continue;
        }
        Polyline(dc, model.MiniaturePolyline(line, size), line.colour);
    }
}

}  // namespace tv
