// Starting the program with the user's session ("Start with the desktop").
// The setting is the system's own record of it (Linux: the user's XDG
// autostart entry; Windows: a value under the user's Run key); nothing else
// stores it, so a change made outside the program shows at the next look.
#pragma once

#include <string>

namespace tv {

class AutostartService {
  public:
    virtual ~AutostartService() = default;
    // Whether there is a place to keep the setting (a user without a home
    // has none): the setting is then always off.
    virtual bool Available() = 0;
    // Whether the system will start this program when the user logs in;
    // read afresh each time.
    virtual bool Enabled() = 0;
    // Asks the system to start this program (the running executable) at
    // log-in, replacing an earlier request; false with the place and the
    // system's error in problem.
    virtual bool Enable(std::wstring& problem) = 0;
    // Withdraws the request; one that is not there is already off.
    virtual bool Disable(std::wstring& problem) = 0;
    // Where the setting lives, for the log and messages (a path, a key).
    virtual std::wstring Where() = 0;
};

}  // namespace tv
