// OrcadaLR: the stand-alone application.
//
//   OrcadaLR -l LIST        correct the photographs of a list file (see
//                           ZentrovaLRAppDelegate.h), then end
//   OrcadaLR NAME...        hand an open request to the running instance and end
//                           with its answer; with no instance running, become it
//   OrcadaLR                wait for open requests
//
// Environment: ORCADA_OPEN_REQUEST_NAME replaces the socket name of the instance;
// ORCADA_USAGE_ENDPOINT switches usage reporting on (see editor/VXTHEngine.h);
// ORCADA_VERBOSE=1 shows the diagnostics of every step.
//
// Exit codes: 0 done, 1 cancelled, 2 failed (a refused list or request, or a file
// that was not corrected).
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "editor/ProductDefines.h"
#include "editor/VXTHEngine.h"
#include "editor/app/AppFileCorrector.h"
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
    QCoreApplication app(argc, argv);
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
