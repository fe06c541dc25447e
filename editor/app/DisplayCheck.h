// Whether this process could show a window: the stand-alone application makes its
// widgets only then, so that its runs without a window work with no display at all.
#pragma once

#include <QString>
#include <functional>

// True when Qt's platform was chosen explicitly (QT_QPA_PLATFORM), when
// WAYLAND_DISPLAY names a socket that accepts a connection (relative names under
// XDG_RUNTIME_DIR), or when DISPLAY names an X server that accepts one: ":N" and
// "unix:N" on the socket `x11SocketDir`/XN, "host:N" on TCP port 6000 + N (a
// connection bounded to one second). `env` reads an environment variable (empty:
// unset). False otherwise, with `why` saying what was tried.
bool DisplayReachable(const std::function<QString(const char*)>& env, QString* why = nullptr,
                      const QString& x11SocketDir = QStringLiteral("/tmp/.X11-unix"));
