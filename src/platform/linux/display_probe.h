// Whether a desktop display can be reached, asked before the window toolkit
// starts (it ends the process when it cannot connect).
#pragma once

#include <string>

namespace tv {

// True when the environment names a display that answers: a window platform
// chosen explicitly (QT_QPA_PLATFORM) is trusted; otherwise a Wayland socket
// (WAYLAND_DISPLAY) or a local X server (DISPLAY) must accept a connection,
// and a remote X display ("host:0") is trusted. False with the reason.
bool DisplayAvailable(std::string& reason);

}  // namespace tv
