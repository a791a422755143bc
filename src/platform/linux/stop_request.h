// A terminal program's stop request: Ctrl+C (SIGINT) or a polite termination
// request (SIGTERM) end its main loop cleanly instead of killing it.
#pragma once

namespace tv {

// Routes the stop requests to WaitForStopRequest, and makes a write to a
// closed pipe fail with an error instead of ending the program. Call once,
// before any other thread starts.
bool InstallStopRequestHandlers();
// Waits up to timeoutMs; true as soon as a stop has been requested (also when
// it was requested earlier).
bool WaitForStopRequest(int timeoutMs);

}  // namespace tv
