// A private Wayland desktop for end-to-end tests of the real program: a
// headless weston that draws its screen in memory, with its socket in a
// private runtime directory, ended and reaped with the object.
//
// Typical use:
//   auto w = tv::test::WaylandSession::Start();   // null: skip (reason in SkipReason())
//   if (!w) GTEST_SKIP() << tv::test::WaylandSession::SkipReason();
//   auto child = tv::test::ChildProcess::Start({...}, w->ClientEnv());
#pragma once

#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv::test {

class WaylandSession {
  public:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 800;

    // Why a session cannot start here (weston, its headless back end or Qt's
    // Wayland platform missing); empty when it can.
    static std::string SkipReason();
    // A running compositor, or null when SkipReason() is not empty. Fails
    // the calling test (and returns null) when it does not come up.
    static std::unique_ptr<WaylandSession> Start();
    ~WaylandSession() = default;
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // The compositor's socket, as an absolute path: a client may keep a
    // runtime directory of its own.
    std::string Socket() const;
    // The environment of a Wayland client: WAYLAND_DISPLAY, Qt's Wayland
    // platform, a home and configuration directory of the session, no X
    // display (callers also unset DISPLAY) and no session bus.
    std::vector<std::string> ClientEnv() const;
    // What the compositor's screen shows now (weston-screenshooter); null
    // on failure.
    QImage Screenshot();
    // The compositor's log, for failure messages.
    std::string Log() const;
    bool Running() { return compositor_ && compositor_->Running(); }

  private:
    WaylandSession() = default;
    TempDir dir_;      // home, configuration, log
    TempDir runtime_;  // the compositor's XDG_RUNTIME_DIR, private to the user (0700)
    std::string name_;
    std::unique_ptr<SessionProcess> compositor_;
};

}  // namespace tv::test
