/*
 * Decides whether a desktop display can be reached by actually connecting to the local socket that
 * the environment names. DisplayAvailable tries WAYLAND_DISPLAY through WaylandAnswers and then
 * DISPLAY through XAnswers, and both end in Answers, which connects a Unix stream socket and
 * closes it at once. When neither answers, it writes into reason which of the variables were set.
 */
#include "platform/linux/display_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tv {
namespace {

// An unset variable and one set to the empty string both come back as "", so callers treat them
// alike.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Connects to a local stream socket; an abstract name starts with '\0'.
bool Answers(const std::string& address) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The zero-initialised sockaddr keeps at least one trailing zero in sun_path, which ends a
    // file-system path.
    if (address.empty() || address.size() >= sizeof(sa.sun_path)) {
        return false;
    }
    std::memcpy(sa.sun_path, address.data(), address.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The length covers only the family field and the address bytes. For an abstract name, any
    // zero bytes past it would count as part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    // Success means a server is listening there. Nothing is sent, and the descriptor is closed on
    // both outcomes.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) == 0;
    ::close(fd);
    return ok;
}

bool WaylandAnswers(const std::string& display) {
    // display is never empty here, because DisplayAvailable checks it first. A relative name such
    // as "wayland-0" becomes "$XDG_RUNTIME_DIR/wayland-0".
    if (display.front() == '/') {
        return Answers(display);
    }
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    return !runtime.empty() && Answers(runtime + "/" + display);
}

// ":N" or ":N.S" (or "unix:N"): the server's socket, abstract or in the file
// system. A display on another host is reached over the network: trusted.
bool XAnswers(const std::string& display) {
    // The last colon splits host from display, e.g. ":1.0" gives host "" and "1.0", while
    // "remote:0" returns true without any connection.
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") {
        return true;
    }
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::string path = "/tmp/.X11-unix/X" + number;
    // ":1" tries the abstract name "\0/tmp/.X11-unix/X1" first, then the socket file at that path.
    return Answers(std::string(1, '\0') + path) || Answers(path);
}

}  // namespace

bool DisplayAvailable(std::string& reason) {
    if (!Env("QT_QPA_PLATFORM").empty()) {
        return true;
    }
    const std::string wayland = Env("WAYLAND_DISPLAY");
    if (!wayland.empty() && WaylandAnswers(wayland)) {
        return true;
    }
    const std::string x = Env("DISPLAY");
    if (!x.empty() && XAnswers(x)) {
        return true;
    }
    if (wayland.empty() && x.empty()) {
        reason = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    } else {
        reason = "the display named by";
        reason += wayland.empty() ? "" : " WAYLAND_DISPLAY=" + wayland;
        reason += x.empty() ? "" : " DISPLAY=" + x;
        reason += " does not answer";
    }
    return false;
}

}  // namespace tv
