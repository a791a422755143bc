// CResizableDialog (Win32): a modeless dialog from a resource template that
// the user can resize: its controls follow anchors (controls/resizable_layout.h)
// and it never becomes smaller than it was made. Closing it, Enter and Escape
// only hide it. Subclasses add their set-up and messages.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "controls/resizable_layout.h"

namespace tv {

class CResizableDialog {
  public:
    explicit CResizableDialog(int templateId) : m_templateId(templateId) {}
    virtual ~CResizableDialog();
    CResizableDialog(const CResizableDialog&) = delete;
    CResizableDialog& operator=(const CResizableDialog&) = delete;

    // Creates the window hidden, owned by owner; false when it cannot be.
    bool Create(HWND owner);
    HWND Window() const { return m_hWnd; }
    bool IsVisible() const { return m_hWnd != nullptr && IsWindowVisible(m_hWnd); }
    // Shows it in front (restored when minimised).
    void ShowInFront();

  protected:
    // After the kit's own set-up: the size now is the smallest it may take.
    virtual bool OnInitDialog() { return true; }
    // A message the kit did not take; TRUE when handled (DWLP_MSGRESULT set
    // where the message has a result).
    virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // After the anchored controls have moved.
    virtual void OnSize(int /*width*/, int /*height*/) {}
    // Enter, Escape and the close box; each hides the window by default.
    virtual void OnOK() { ShowWindow(m_hWnd, SW_HIDE); }
    virtual void OnCancel() { ShowWindow(m_hWnd, SW_HIDE); }
    virtual void OnClose() { OnCancel(); }

    void AddAnchor(int controlId, AnchorPoint topLeft,
                   std::optional<AnchorPoint> bottomRight = std::nullopt);
    // Centres the window on the desktop's work area.
    void CentreOnDesktop();

    HWND m_hWnd = nullptr;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

    // Takes every anchor again where its control is now (after the dialog
    // manager scaled the window for another monitor).
    void Reanchor();

    struct AnchorSpec {
        int controlId;
        AnchorPoint topLeft;
        std::optional<AnchorPoint> bottomRight;
    };
    int m_templateId;
    ResizableLayout m_layout;
    std::vector<AnchorSpec> m_anchors;
    UINT m_uDpi = 96;
    SIZE m_minSize{};
    bool m_bLaidOut = false;
};

}  // namespace tv
