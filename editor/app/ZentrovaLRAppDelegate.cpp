/*
 * Turns launch arguments and open requests into correction runs and answers them with an exit
 * code. A list launch goes to a headless or a window run; an open request is sorted into stop,
 * correct one image, or open in the editor window. The correcting runs share one order: check the
 * paths, get a controller, load its presets, then correct files or show the window. The busy_ flag
 * spans the modal window and alerts, because requests can arrive from their nested event loop, and
 * it makes those requests be refused. A request that should end the application leaves its exit
 * code in terminate_, which the caller reads after openFiles returns.
 */
#include "editor/app/ZentrovaLRAppDelegate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "editor/ProductDefines.h"
#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/VXTHEngine.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPlugin.h"
#include "editor/StringTable.h"
#include "editor/app/LaunchProtocol.h"
#include "platform/BitmapUtils.h"

namespace {

// Flushed after each line, so a program reading through a pipe sees progress as it happens and not
// when a buffer fills. The text is converted to the locale's encoding.
void PrintLine(FILE* to, const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// The answer 1 (Cancel) has no constant here: it only passes through from the window runner.
constexpr int kDone = 0;
constexpr int kFailed = 2;

}  // namespace

ZentrovaLRAppDelegate::ZentrovaLRAppDelegate(FileCorrector* corrector, QObject* parent)
    : QObject(parent),
      corrector_(corrector),
      progress_([](const QString& l) { PrintLine(stdout, l); }),
      problems_([](const QString& l) { PrintLine(stderr, l); }) {}

ZentrovaLRAppDelegate::~ZentrovaLRAppDelegate() = default;

// Replaces both outputs together. They are called without a test for emptiness, so an empty
// function would throw std::bad_function_call at the first line written.
void ZentrovaLRAppDelegate::setOutput(Output progress, Output problems) {
    progress_ = std::move(progress);
    problems_ = std::move(problems);
}

// Resolved at each call, but a controller gets the result only when it is made: changing the
// engine later does not reach the controller kept for "/-p" requests.
VXTHEngine* ZentrovaLRAppDelegate::usage() { return usage_ ? usage_ : VXTHEngine::sharedInstance(); }

void ZentrovaLRAppDelegate::applicationWillFinishLaunching() { qDebug() << "applicationWillFinishLaunching"; }

void ZentrovaLRAppDelegate::applicationWillTerminate() {
    qDebug() << "applicationShouldTerminate";
    if (usage_) {
        usage_->stop();
    } else {
        VXTHEngine::THstop();
    }
}

// Both pointers are borrowed by the new controller, so the corrector and the usage engine must
// outlive it. The presets are not loaded yet; callers do that through loadPresets before they
// correct anything.
std::unique_ptr<ZentrovaController> ZentrovaLRAppDelegate::makeController() {
    auto controller = std::make_unique<ZentrovaController>();
    controller->pluginController()->setFileCorrector(corrector_);
    controller->pluginController()->setUsageEngine(usage());
    return controller;
}

// Loads first and checks the name afterwards, because the names are known only once loaded. Writes
// `error` only when it answers false; presets refused during loading are reported as problems and
// do not fail the call by themselves.
bool ZentrovaLRAppDelegate::loadPresets(ZentrovaController* controller, const QString& forcedPreset, QString* error) {
    Presets* presets = controller->presets();
    if (forcedPreset.isEmpty()) {
        presets->load(std::nullopt);
    } else {
        presets->load(forcedPreset);
    }
    for (const QString& refusal : presets->refusals()) problems_(QStringLiteral("presets: %1").arg(refusal));
    QStringList names;
    bool found = false;
    for (const auto& preset : presets->controller()->content()) {
        names.append(preset->name());
        // The match is exact and case-sensitive: "vivid" does not find "Vivid". With no forced
        // name the result is not used. The loop runs to its end even after a match, since the same
        // pass collects the names for the message below.
        found = found || preset->name() == forcedPreset;
    }
    if (!forcedPreset.isEmpty() && !found) {
        *error = QStringLiteral("no preset is named %1; nothing was corrected. The presets are: %2")
                     .arg(QuotedPath(forcedPreset), names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", ")));
        // A list saved with CRLF endings yields a name such as "Vivid\r", which is not equal to
        // "Vivid" although both can look the same on a terminal.
        if (forcedPreset.endsWith(QLatin1Char('\r')))
            *error += QStringLiteral(". The name ends with a carriage return: list files end their lines with line feeds only");
        return false;
    }
    // Also guards the case without a forced name, which the check above lets pass: the runs read
    // the current preset's name and correct with it.
    if (!presets->current()) {
        *error = QStringLiteral("no presets could be loaded (%1); nothing was corrected")
                     .arg(presets->pathForSystemPresets().isEmpty() ? QStringLiteral("the built-in presets file is missing")
                                                                    : presets->pathForSystemPresets());
        return false;
    }
    if (!forcedPreset.isEmpty()) qDebug().noquote() << "Forced Preset" << forcedPreset << "selected";
    return true;
}

// The opening is reported before the correction is tried, so a file that then fails has been
// reported as opened too.
bool ZentrovaLRAppDelegate::processSingleImage(const QString& path, ZentrovaController* controller, QString* error) {
    ZentrovaPlugin* plugin = controller->pluginController();
    plugin->reportTallyhawkParams(nullptr, QVariant(1), QStringLiteral("image_opened"), QString(), false);
    return plugin->processSingleImage(path, nullptr, 0, error);
}

// A list launch always yields an exit code here; nothing is returned only when the arguments are
// no list launch. The parser's messages are written first, so they stand before the lines of the
// run.
std::optional<int> ZentrovaLRAppDelegate::applicationDidFinishLaunching(const QStringList& args) {
    qDebug() << "applicationDidFinishLaunching args count=" << args.size();
    const LaunchRequest launch = ParseLaunchArguments(args);
    if (!launch.isListLaunch) {
        qDebug() << "applicationDidFinishLaunching RETURN";
        return std::nullopt;
    }
    for (const QString& m : launch.messages) problems_(m);
    if (launch.show) return interactiveRun(launch.forcedPreset, launch.jpegQuality, launch.paths);
    return headlessRun(launch.forcedPreset, launch.jpegQuality, launch.paths);
}

// The paths are checked before a controller exists, so a list with nothing usable ends without
// loading presets. One preset and one JPEG quality serve the whole list.
int ZentrovaLRAppDelegate::headlessRun(const QString& forcedPreset, float jpegQuality, const QStringList& paths) {
    const CheckedPaths checked = CheckImagePaths(paths, ZentrovaPlugin::getAllowedFileTypes());
    for (const auto& r : checked.refused) problems_(QStringLiteral("skipped %1: %2").arg(QuotedPath(r.path), r.reason));
    if (checked.accepted.isEmpty()) {
        problems_(paths.isEmpty() ? QStringLiteral("the list names no photograph; nothing was corrected")
                                  : QStringLiteral("no photograph of the list can be corrected; nothing was changed"));
        return kFailed;
    }
    auto controller = makeController();  // usage reporting starts with it
    QString error;
    if (!loadPresets(controller.get(), forcedPreset, &error)) {
        problems_(error);
        return kFailed;
    }
    ZentrovaPlugin* plugin = controller->pluginController();
    plugin->setJpegQ(jpegQuality);
    const ZentrovaParams* preset = controller->pluginParams();
    progress_(QStringLiteral("correcting %1 photograph%2 with the preset %3, JPEG quality %4")
                  .arg(checked.accepted.size())
                  .arg(checked.accepted.size() == 1 ? "" : "s")
                  .arg(QuotedPath(preset->name()))
                  .arg(static_cast<double>(jpegQuality), 0, 'g', 3));
    int failures = 0;
    const qsizetype n = checked.accepted.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QString& path = checked.accepted[i];
        QElapsedTimer clock;
        clock.start();
        QString why;
        const bool ok = processSingleImage(path, controller.get(), &why);
        // Between files: what arrived meanwhile (usage replies) is handled.
        QCoreApplication::processEvents();
        // Counts accepted files only: with five lines of which one was refused, the first file
        // shows [1/4].
        const QString place = QStringLiteral("[%1/%2]").arg(i + 1).arg(n);
        if (ok) {
            progress_(QStringLiteral("%1 corrected %2 (%3 s)").arg(place, path).arg(clock.elapsed() / 1000.0, 0, 'f', 1));
            qDebug().noquote() << QStringLiteral("image n=%1 processed %2").arg(i + 1).arg(path);
        } else {
            // A failure is counted and the loop goes on, so one bad file does not keep the rest
            // from being corrected.
            ++failures;
            // All three values go into one arg call, which substitutes in a single pass, so a
            // percent sequence in the path or the reason is printed as it stands.
            problems_(QStringLiteral("%1 FAILED %2: %3 (the file is unchanged)").arg(place, path, why));
        }
    }
    // The summary counts refused lines as well. With five lines, one refused and one of the other
    // four failing, n is 4 and it reads "3 of 5 photographs corrected in place; 1 failed, 1
    // skipped", and the run answers 2.
    const qsizetype skipped = checked.refused.size();
    progress_(QStringLiteral("%1 of %2 photograph%3 corrected in place%4")
                  .arg(n - failures)
                  .arg(n + skipped)
                  .arg(n + skipped == 1 ? "" : "s")
                  .arg(failures + skipped ? QStringLiteral("; %1 failed, %2 skipped").arg(failures).arg(skipped)
                                          : QString()));
    return failures == 0 && skipped == 0 ? kDone : kFailed;
}

// Can be entered again while an earlier call is still inside its modal window, which is why the
// branches test busy_ before they touch shared state.
int ZentrovaLRAppDelegate::openFiles(const QStringList& names) {
    qDebug().noquote() << "!!openFiles" << names.size() << names.value(0);
    const OpenRequest request = ParseOpenRequest(names);
    switch (request.kind) {
    case OpenRequest::Stop:
        if (busy_) {
            // Ending the application would end the open window's run unasked.
            problems_(QStringLiteral("stop request refused: the editor window is open"));
            return kFailed;
        }
        qDebug() << "stop received with -s";
        // Drops the controller kept for "/-p" requests before the end of the application is asked
        // for; the caller acts on terminate_ once this answer is returned.
        controllerId_.reset();
        terminate_ = kDone;
        return kDone;
    case OpenRequest::Process:
        qDebug().noquote() << "forcedPreset with -p =" << request.forcedPreset;
        if (busy_) {
            // The open window's preview may be inside the face library, whose scratch
            // is process-wide: no correction runs beside it.
            problems_(QStringLiteral("request refused for %1: the editor window is open").arg(QuotedPath(request.image)));
            return kFailed;
        }
        // A failing request leaves the instance running for the next one.
        return processRequest(request.image, request.forcedPreset, request.jpegQuality);
    case OpenRequest::Plain:
        break;
    }
    // Passes the names as received, since plainRequest judges the very first one before any
    // filtering.
    return plainRequest(names, request.jpegQuality);
}

// Reuses one controller across requests but loads the presets again for each, so the forced name
// is checked every time. terminate_ is not set on any path here, which keeps the instance waiting
// for more requests.
int ZentrovaLRAppDelegate::processRequest(const QString& image, const QString& forcedPreset, float jpegQuality) {
    const CheckedPaths checked = CheckImagePaths({image}, ZentrovaPlugin::getAllowedFileTypes());
    if (checked.accepted.isEmpty()) {
        // Tests for an empty refusal list first, because indexing an empty list is not allowed.
        const QString why = checked.refused.isEmpty() ? QStringLiteral("no image named") : checked.refused[0].reason;
        problems_(QStringLiteral("request refused for %1: %2").arg(QuotedPath(image), why));
        return kFailed;
    }
    // The count starts over together with the controller, so it belongs to the controller kept at
    // the moment.
    if (!controllerId_) {
        counter_ = 0;
        controllerId_ = makeController();
    }
    QString error;
    if (!loadPresets(controllerId_.get(), forcedPreset, &error)) {
        problems_(QStringLiteral("request refused for %1: %2").arg(QuotedPath(image), error));
        return kFailed;
    }
    controllerId_->pluginController()->setJpegQ(jpegQuality);
    QElapsedTimer clock;
    clock.start();
    if (!processSingleImage(image, controllerId_.get(), &error)) {
        problems_(QStringLiteral("FAILED %1: %2 (the file is unchanged)").arg(image, error));
        return kFailed;
    }
    // Reached only after a successful correction; refused and failed requests leave the count
    // alone.
    ++counter_;
    progress_(QStringLiteral("corrected %1 with the preset %2 (%3 s)")
                  .arg(image, QuotedPath(controllerId_->pluginParams()->name()))
                  .arg(clock.elapsed() / 1000.0, 0, 'f', 1));
    qDebug().noquote() << QStringLiteral("image n=%1 processed %2").arg(counter_).arg(image);
    return kDone;
}

QString ZentrovaLRAppDelegate::text(const char* key) const {
    return StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID)).text(QString::fromLatin1(key));
}

QString ZentrovaLRAppDelegate::productName() const {
    return ProductDefines::productDefinesForBundleID(QString::fromLatin1(kOrcadaLRBundleID)).PRODUCTNAME;
}

// The message goes to the problems before the window test, so it is not lost when no window can be
// shown.
void ZentrovaLRAppDelegate::alert(const QString& message) {
    problems_(QStringLiteral("shown alert: %1").arg(message));
    if (!windows_) return;
    // An alert can appear while the editor window is open, when a plain request is refused.
    // Restoring the earlier value, not false, keeps further requests refused until that window
    // closes.
    const bool wasBusy = busy_;
    busy_ = true;  // a request arriving meanwhile is refused
    windows_->showAlert(productName(), message);
    busy_ = wasBusy;
}

// Needs a window runner; both callers refuse before this point when there is none. The
// controller's presets must be loaded, and the controller has to live until the modal call
// returns.
int ZentrovaLRAppDelegate::windowRun(ZentrovaController* controller, const QStringList& paths, float jpegQuality) {
    busy_ = true;
    const std::optional<int> code = windows_->showEditor(controller, paths, jpegQuality);
    busy_ = false;
    // Tests whether there is an answer at all, not its value: 0 is a valid answer and means that
    // everything was written.
    if (!code) {
        qDebug() << "first image in the list is not valid";
        alert(productName() + text("IDS_MSG_CANNOT_LOAD"));
        return kFailed;
    }
    // Presets are saved after OK, also when some files were left unwritten (2), and not after
    // Cancel. A failed save is reported but does not change the answer.
    if (*code == 1) {
        qDebug() << "file open controller returned 1 (Cancel) on filelist";
    } else if (!controller->presets()->save()) {
        problems_(QStringLiteral("the presets could not be saved"));
    }
    return *code;
}

// The missing display is tested first, because the refusals after it use alerts, which need a
// window runner to be seen.
int ZentrovaLRAppDelegate::interactiveRun(const QString& forcedPreset, float jpegQuality, const QStringList& paths) {
    if (!windows_) {
        problems_(QStringLiteral("the list file asks for the editor window (\"Show\" on line 3), but no display can "
                                 "be reached (DISPLAY or WAYLAND_DISPLAY); nothing was changed. Leave line 3 empty "
                                 "to correct the photographs without a window."));
        return kFailed;
    }
    if (paths.isEmpty()) {
        qDebug() << "empty file list in listfile";
        alert(text("IDS_NO_FILES"));
        return kFailed;
    }
    const CheckedPaths checked = CheckImagePaths(paths, ZentrovaPlugin::getAllowedFileTypes());
    for (const auto& r : checked.refused) problems_(QStringLiteral("skipped %1: %2").arg(QuotedPath(r.path), r.reason));
    if (checked.accepted.isEmpty()) {
        alert(productName() + text("IDS_MSG_CANNOT_LOAD"));
        return kFailed;
    }
    auto controller = makeController();
    QString error;
    if (!loadPresets(controller.get(), forcedPreset, &error)) {
        problems_(error);
        return kFailed;
    }
    const int code = windowRun(controller.get(), checked.accepted, jpegQuality);
    // The lines refused at launch were left unwritten too.
    return code == kDone && !checked.refused.isEmpty() ? kFailed : code;
}

int ZentrovaLRAppDelegate::plainRequest(const QStringList& names, float jpegQuality) {
    int rejected = 0;
    const QStringList filtered = ZentrovaPlugin::getFilteredPaths(names, {}, false, &rejected);
    // Refused before terminate_ is touched, so the run of the open window still decides how the
    // application ends.
    if (busy_) {
        qDebug() << "openFile called when there is a keyWindow";
        alert(text("IDS_MSG_ANOTHER_INSTANCE_RUNNING"));
        return kFailed;
    }
    if (!windows_) {
        problems_(QStringLiteral("open request for %1 photograph%2 refused: no display can be reached for the editor "
                                 "window (use \"/-p\" to correct one without a window)")
                      .arg(filtered.size())
                      .arg(filtered.size() == 1 ? "" : "s"));
        return kFailed;
    }
    const QString first = names.value(0);
    // Set ahead of the checks below so that each early return ends the application with 2; the
    // window's answer replaces it at the end. The two refusals above return before this and leave
    // the application running.
    terminate_ = kFailed;  // a plain request ends the application, whatever its answer
    // Judged by the extension alone, in any letter case, and before the path checks, so that a PSD
    // gets its own message.
    if (QFileInfo(first).suffix().toLower() == QLatin1String("psd")) {
        alert(productName() + text("IDS_MSG_CANNOT_LOAD_PSD"));
        return kFailed;
    }
    // An empty request or an empty first name ends here without an alert.
    if (first.isEmpty()) return kFailed;
    const CheckedPaths checked = CheckImagePaths(filtered, ZentrovaPlugin::getAllowedFileTypes());
    for (const auto& r : checked.refused) problems_(QStringLiteral("skipped %1: %2").arg(QuotedPath(r.path), r.reason));
    // The first name is read once before any window is made.
    int iso = -1, orientation = 1;
    bool flashNotFired = true;
    std::string camera, readError;
    // The first accepted path must be the first name as given: if A is refused and B accepted, the
    // request fails although B is usable. The comparison comes before the decoding, so a refused
    // first name is not decoded and readError stays empty. Only the success of the decoding
    // counts; the image and the camera values are dropped.
    const bool firstReadable = !checked.accepted.isEmpty() && checked.accepted.first() == first &&
                               BitmapUtils::sRGBA8imageFromFileName(QFile::encodeName(first).toStdString(), &iso, &orientation,
                                                                    &flashNotFired, &camera, &readError)
                                   .has_value();
    if (!firstReadable) {
        if (!readError.empty()) problems_(QStringLiteral("%1: %2").arg(QuotedPath(first), QString::fromStdString(readError)));
        alert(productName() + text("IDS_MSG_CANNOT_LOAD"));
        return kFailed;
    }
    // A controller of this request's own, not the one kept for "/-p" requests.
    auto controller = makeController();
    QString error;
    // A plain request forces no preset, so the run starts from whichever one the loading makes
    // current.
    if (!loadPresets(controller.get(), QString(), &error)) {
        problems_(error);
        return kFailed;
    }
    int code = windowRun(controller.get(), checked.accepted, jpegQuality);
    if (code == kDone && !checked.refused.isEmpty()) code = kFailed;  // left unwritten
    qDebug() << "openFiles: controller release";
    // Replaces the 2 set earlier with the real outcome, so the application's exit code and the
    // answer to the request agree.
    terminate_ = code;
    return code;
}
