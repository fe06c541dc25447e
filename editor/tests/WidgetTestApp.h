// The one QApplication of a widget test binary, made by its main (test_ui_main.cpp)
// on the offscreen platform unless the environment names another.
#pragma once

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

inline QApplication& WidgetTestApp() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

// Points the user's data and configuration folders, and QSettings, into `home` and
// starts from empty settings, so that a test never reads or changes the real ones.
inline void UseUserFoldersIn(const QTemporaryDir& home) {
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath(QStringLiteral("config")));
    QSettings().clear();
}
