// The one QApplication of a widget test binary, made by its main (test_ui_main.cpp)
// on the offscreen platform unless the environment names another.
#pragma once

#include <QApplication>

inline QApplication& WidgetTestApp() { return *static_cast<QApplication*>(QCoreApplication::instance()); }
