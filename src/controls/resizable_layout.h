// Anchors of a resizable dialog: each control's top-left and bottom-right
// corners follow points given as percentages of the client area, keeping the
// distance they had from those points when the anchor was added. A control
// with only its top-left anchored keeps its size.
#pragma once

#include <map>
#include <optional>

namespace tv {

struct AnchorPoint {
    int xPercent = 0;
    int yPercent = 0;
};

inline constexpr AnchorPoint kTopLeft{0, 0};
inline constexpr AnchorPoint kTopRight{100, 0};
inline constexpr AnchorPoint kBottomLeft{0, 100};
inline constexpr AnchorPoint kBottomRight{100, 100};

struct LayoutRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

class ResizableLayout {
  public:
    // Remembers where the control is now, on a client area of the given size.
    void AddAnchor(int key, const LayoutRect& now, int clientWidth, int clientHeight,
                   AnchorPoint topLeft, std::optional<AnchorPoint> bottomRight = std::nullopt);
    bool HasAnchor(int key) const { return anchors_.count(key) != 0; }
    void RemoveAnchor(int key) { anchors_.erase(key); }
    // Where an anchored control goes on a client area of the given size.
    std::optional<LayoutRect> Place(int key, int clientWidth, int clientHeight) const;

  private:
    struct Anchor {
        AnchorPoint topLeft;
        std::optional<AnchorPoint> bottomRight;
        int leftOffset, topOffset, rightOffset, bottomOffset;
        int width, height;
    };
    std::map<int, Anchor> anchors_;
};

}  // namespace tv
