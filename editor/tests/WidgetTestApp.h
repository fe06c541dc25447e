// The one QApplication of a widget test binary, on the offscreen platform unless
// the environment names another.
#pragma once

#include <QApplication>

inline QApplication& WidgetTestApp() {
    static int argc = 1;
    static char name[] = "orcada-widget-test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the widgets' statics outlive the test functions.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
