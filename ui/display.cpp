/*
 * Decides whether the program starts with its desktop view or on the console. Environment settings
 * that name a choice come first, and only without them are the X and then the Wayland display
 * probed by really connecting. A successful X probe stays open and is handed to the caller,
 * whereas a Wayland probe is closed at once.
 */
#include "ui/display.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Applies to each address of a host in turn, so three silent ones take up to three seconds.
constexpr int TCP_PROBE_TIMEOUT_MS = 1000;
constexpr int X_TCP_PORT_BASE = 6000;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// `abstractName` connects in the abstract namespace (the leading NUL byte).
int openUnix(const std::string& path, bool abstractName) {
    sockaddr_un address{};
    std::size_t offset = abstractName ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // The length is exact because an abstract name has no terminator and trailing zeros would
    // count as part of it: 17 characters give offsetof + 1 + 17. A file path still ends in a NUL
    // from the zeroed structure, thanks to the strict size check.
    socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool connectUnix(const std::string& path) {
    int fd = openUnix(path, false);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// A connect that gives up after a while, so an unreachable host cannot hold
// the start of the program.
int openTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int open = -1;
    for (addrinfo* ai = found; ai != nullptr && open < 0; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        bool connected = connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            // The socket becomes writable when the connect fails as well, so SO_ERROR has to tell
            // the outcome; a time-out makes poll return 0.
            connected = poll(&wait, 1, TCP_PROBE_TIMEOUT_MS) == 1 &&
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if (connected)
            open = fd;
        else
            close(fd);
    }
    freeaddrinfo(found);
    return open;
}

} // namespace

// "localhost:10.0" gives host "localhost" and port 6010; ":0" has no host and means a local
// socket. The last colon splits, so a host may contain colons itself.
int connectXDisplay(const std::string& display) {
    std::size_t colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size())
        return -1;
    std::string host = display.substr(0, colon);
    std::string rest = display.substr(colon + 1);
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    // The number must end the text or be followed by a dot. A seventh digit therefore fails here,
    // which keeps atoi within range.
    if (digits == 0 || (digits < rest.size() && rest[digits] != '.'))
        return -1;
    int number = std::atoi(rest.substr(0, digits).c_str());
    if (host.empty() || host == "unix") {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        int fd = openUnix(path, true);
        return fd >= 0 ? fd : openUnix(path, false);
    }
    return openTcp(host, X_TCP_PORT_BASE + number);
}

bool waylandReachable(const std::string& waylandDisplay, const std::string& runtimeDir) {
    if (waylandDisplay.empty())
        return false;
    if (waylandDisplay.front() == '/')
        return connectUnix(waylandDisplay);
    if (runtimeDir.empty())
        return false;
    return connectUnix(runtimeDir + "/" + waylandDisplay);
}

// `heldConnection` must not be null. It receives an open descriptor, then the caller's to close,
// only when the X probe succeeds, and -1 otherwise.
UiChoice chooseUi(bool (*waylandUsable)(), int* heldConnection) {
    *heldConnection = -1;
    std::string forced = environment("QUILLOMAT_UI");
    if (forced == "console")
        return UiChoice::Console;
    if (forced == "qt")
        return UiChoice::Desktop;
    if (!environment("QT_QPA_PLATFORM").empty())
        return UiChoice::Desktop;
    *heldConnection = connectXDisplay(environment("DISPLAY"));
    if (*heldConnection >= 0)
        return UiChoice::Desktop;
    // `waylandUsable` is called only once the socket has answered.
    if (waylandReachable(environment("WAYLAND_DISPLAY"), environment("XDG_RUNTIME_DIR")) &&
        waylandUsable())
        return UiChoice::Desktop;
    return UiChoice::Console;
}
