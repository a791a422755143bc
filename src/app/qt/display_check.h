// Whether Qt can start its window system here. A display may accept the
// connection and still be unusable to Qt (no X authority cookie, a Wayland
// display without Qt's Wayland plugin); Qt then ends the process with an
// abort. So a child process tries first and the program can say why.
#pragma once

#include <string>

namespace tv {

// Starts Qt's window system in a child process with the program's arguments
// and environment. True when it started; false with the reason (Qt's own
// words where it gave any). Call before any thread is started.
bool QtWindowSystemStarts(int argc, char** argv, std::string& reason);

}  // namespace tv
