// OrcadaLR: the stand-alone application.
//
//   OrcadaLR -l LIST        correct the photographs of a list file, or with "Show" on
//                           its line 3 open the editor window over them (see
//                           ZentrovaLRAppDelegate.h), then end
//   OrcadaLR NAME...        hand an open request to the running instance and end
//                           with its answer; with no instance running, become it
//   OrcadaLR                wait for open requests
//
// Windows need a display: the application makes its widgets (QApplication) only
// when the run may show a window and a display can be reached (DisplayCheck.h);
// otherwise it runs without them (QCoreApplication), and the runs that need the
// editor window are refused with a line on stderr and 2. A list without "Show",
// "/-p" and "/-s" requests work either way.
//
// Environment: ORCADA_OPEN_REQUEST_NAME replaces the socket name of the instance;
// ORCADA_USAGE_ENDPOINT switches usage reporting on (see editor/VXTHEngine.h);
// ORCADA_VERBOSE=1 shows the diagnostics of every step; ORCADA_WINDOW_SCRIPT names
// a file of window actions played on this process's windows, for tests that drive
// the program end to end (the actions and their waits: WindowScript.h). A script
// that cannot be read or parsed ends the start with 2 before anything is done; a
// step that cannot be done ends the process with 3.
//
// Exit codes: 0 done, 1 cancelled, 2 failed (a refused list or request, or a file
// that was not corrected), 3 a window script step failed.
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "editor/ProductDefines.h"
#include "editor/VXTHEngine.h"
#include "editor/app/AppFileCorrector.h"
#include "editor/app/AppWindowRunner.h"
#include "editor/app/DisplayCheck.h"
#include "editor/app/LaunchProtocol.h"
#include "editor/app/WindowScript.h"
#include "editor/app/ZentrovaLRAppDelegate.h"
#include "platform/HttpUsageClient.h"
#include "platform/OpenRequestChannel.h"

namespace {

void PrintArguments(int argc, char** argv) {
    std::printf("main(%d", argc);
    if (argc < 1) std::printf(", NULL");
    for (int i = 0; i < argc; ++i) std::printf(", %s", argv[i]);
    std::printf(")\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    PrintArguments(argc, argv);
    // The diagnostics of the editor's objects are for developers: shown with
    // ORCADA_VERBOSE=1 (or any QT_LOGGING_RULES); the user sees the progress lines.
    if (qEnvironmentVariableIsEmpty("ORCADA_VERBOSE")) QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QStringList rawArgs;
    for (int i = 0; i < argc; ++i) rawArgs << QString::fromLocal8Bit(argv[i]);
    // A list without "Show" never shows a window; every other run may.
    const LaunchRequest launch = ParseLaunchArguments(rawArgs, [](const QString& path, QString* error) {
        return ReadListFile(path, error);
    });
    const bool mayShowWindows = !launch.isListLaunch || launch.show;
    QString noDisplay;
    const bool windows =
        mayShowWindows && DisplayReachable([](const char* name) { return qEnvironmentVariable(name); }, &noDisplay);
    std::vector<WindowScriptStep> script;
    if (const QString scriptPath = qEnvironmentVariable("ORCADA_WINDOW_SCRIPT"); !scriptPath.isEmpty()) {
        QFile file(scriptPath);
        QString error;
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
        } else {
            ParseWindowScript(QString::fromUtf8(file.readAll()), &script, &error);
        }
        if (!error.isEmpty()) {
            std::fprintf(stderr, "OrcadaLR: window script %s: %s\n", qPrintable(scriptPath), qPrintable(error));
            return 2;
        }
    }
    std::unique_ptr<QCoreApplication> application;
    if (windows) {
        application = std::make_unique<QApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
        if (mayShowWindows) qDebug().noquote() << "no display, no windows:" << noDisplay;
    }
    QCoreApplication& app = *application;
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrelon"));
    QCoreApplication::setApplicationName(QStringLiteral("Orcada"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORCADA_VERSION));

    // Usage reporting goes over HTTP only when an endpoint is configured.
    VXTHEngine::setClientFactory([](const UsageConfig& config) { return MakeUsageClient(config); });

    const QStringList args = QCoreApplication::arguments();
    // One instance per user and edition; ORCADA_OPEN_REQUEST_NAME names another
    // socket (tests run instances side by side).
    QString serverName = qEnvironmentVariable("ORCADA_OPEN_REQUEST_NAME");
    if (serverName.isEmpty()) serverName = openrequest::ServerNameFor(QString::fromLatin1(kOrcadaLRBundleID), getuid());

    // A later start with names hands them to the running instance.
    const bool listLaunch = args.size() >= 2 && args[1] == QLatin1String("-l");
    const QStringList names = args.mid(1);
    if (!listLaunch && !names.isEmpty()) {
        QString error;
        if (auto answer = OpenRequestClient::sendAndWait(serverName, names, &error)) {
            if (!error.isEmpty()) std::fprintf(stderr, "OrcadaLR: %s\n", qPrintable(error));
            VXTHEngine::releaseSharedInstance();
            return *answer;
        }
    }

    AppFileCorrector corrector;
    ZentrovaLRAppDelegate delegate(&corrector);
    AppWindowRunner windowRunner;
    if (windows) delegate.setWindowRunner(&windowRunner);
    WindowScriptPlayer player(std::move(script));
    if (windows) player.start();
    int exitCode = 0;
    auto finish = [&](int code) {
        // The last usage events of the run get a moment to reach the server.
        VXTHEngine::sharedInstance()->waitForPending(2000);
        delegate.applicationWillTerminate();
        VXTHEngine::releaseSharedInstance();
        return code;
    };

    delegate.applicationWillFinishLaunching();
    if (listLaunch) {
        if (auto code = delegate.applicationDidFinishLaunching(args)) return finish(*code);
    }

    OpenRequestServer server([&](const QStringList& request) {
        const int answer = delegate.openFiles(request);
        if (auto code = delegate.terminationRequested()) {
            exitCode = *code;
            server.close();
            QTimer::singleShot(0, &app, [&app, code] { app.exit(*code); });
        }
        return answer;
    });
    // A request that arrives while the editor window of another is open: the
    // delegate refuses it and the window stays.
    server.setNestedHandler([&](const QStringList& request) { return delegate.openFiles(request); });
    if (!listLaunch && !names.isEmpty()) {
        // No instance was running: this start is the instance and its names are the
        // first request.
        const int answer = delegate.openFiles(names);
        if (auto code = delegate.terminationRequested()) return finish(*code);
        if (answer != 0) std::fprintf(stderr, "OrcadaLR: the request was answered %d\n", answer);
    }
    if (!server.listen(serverName)) {
        std::fprintf(stderr, "OrcadaLR: cannot take open requests: %s\n", qPrintable(server.error()));
        return finish(2);
    }
    std::fprintf(stderr, "OrcadaLR: waiting for open requests on %s\n", qPrintable(server.fullServerName()));
    exitCode = app.exec();
    return finish(exitCode);
}
