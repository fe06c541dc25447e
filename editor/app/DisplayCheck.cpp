/*
 * Finds out whether a display answers by really connecting to its socket and closing the
 * connection at once; nothing is sent. An explicit Qt platform settles the answer without a
 * connection, then Wayland is tried, then X11. A Wayland socket that fails does not end the
 * search: its message is kept in a list and joined with the one from DISPLAY.
 */
#include "editor/app/DisplayCheck.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool ConnectsLocal(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un addr{};
    // The ">=" leaves room for the terminating zero, which comes from the zeroed address. A longer
    // name counts as not answering rather than being cut to another path.
    if (name.isEmpty() || static_cast<size_t>(name.size()) >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

bool ConnectsTcp(const QString& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toLocal8Bit().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        // Non-blocking, so that a silent host cannot hold up the launch for the system's own
        // connect timeout.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof(err);
            // A socket also becomes writable when its connect fails, so SO_ERROR has to confirm
            // success. The second is granted to each address the host name resolves to, one after
            // another.
            ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

}  // namespace

bool DisplayReachable(const std::function<QString(const char*)>& env, QString* why, const QString& x11SocketDir) {
    auto fail = [&](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (!env("QT_QPA_PLATFORM").isEmpty()) return true;
    QStringList tried;
    const QString wayland = env("WAYLAND_DISPLAY");
    if (!wayland.isEmpty()) {
        const QString socket = wayland.startsWith(QLatin1Char('/')) ? wayland : env("XDG_RUNTIME_DIR") + QLatin1Char('/') + wayland;
        if (ConnectsLocal(socket)) return true;
        tried << QStringLiteral("WAYLAND_DISPLAY=%1 does not answer").arg(wayland);
    }
    const QString display = env("DISPLAY");
    if (display.isEmpty()) {
        tried << QStringLiteral("DISPLAY is not set");
        return fail(tried.join(QStringLiteral("; ")));
    }
    static const QRegularExpression form(QStringLiteral(R"(^([^:]*):(\d+)(\.\d+)?$)"));
    const QRegularExpressionMatch m = form.match(display);
    if (!m.hasMatch()) {
        tried << QStringLiteral("DISPLAY=%1 is not of the form [host]:number").arg(display);
        return fail(tried.join(QStringLiteral("; ")));
    }
    const QString host = m.captured(1);
    const int number = m.captured(2).toInt();
    // ":1" connects to X1 in the socket folder, "box:1.0" to port 6001 on box; the screen number
    // after the dot plays no part.
    const bool reached = host.isEmpty() || host == QLatin1String("unix")
                             ? ConnectsLocal(x11SocketDir + QStringLiteral("/X%1").arg(number))
                             : ConnectsTcp(host, 6000 + number);
    if (reached) return true;
    tried << QStringLiteral("DISPLAY=%1 does not answer").arg(display);
    return fail(tried.join(QStringLiteral("; ")));
}
