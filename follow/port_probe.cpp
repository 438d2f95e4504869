// Whether a player owns the visualiser's port. FindPort would answer too,
// but it greets the owner and keeps the connection (and an arena mapped on
// both sides) for the rest of the process; a player that was already
// running is to be left alone. So the port's socket is connected to and
// closed at once, the check the platform makes itself before it takes a
// port over: the owner sees a connection that ends before it greets and
// drops it without a word. A listener whose queue is full still owns its
// port.
#include "follow/port_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exec/public_memory.h"
#include "text/shown_text.h"
#include "wire/plugin_port.h"

PortState probeHostPort(std::string& why) {
    const std::string folder = publicPortDirectory();
    if (folder.empty()) {
        why = "no folder for public ports (see above)";
        return PortState::unreachable;
    }
    const std::string path = folder + "/" + hostPortName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        why = "its path " + text::shownName(path) + " is too long";
        return PortState::unreachable;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        why = std::strerror(errno);
        return PortState::unreachable;
    }
    int failed;
    do failed = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    while (failed == EINTR);
    close(probe);
    if (failed == 0 || failed == EAGAIN) return PortState::owned;
    if (failed == ENOENT || failed == ECONNREFUSED) return PortState::absent;
    why = text::shownName(path) + ": " + std::strerror(failed);
    return PortState::unreachable;
}
