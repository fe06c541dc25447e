// The editor bundle OrcadaBundle.so: the call table of OrcadaBundleInterface.h over
// the editor controller and its window, run inside the filter host's process.
//
// The bundle makes the process's one QApplication when the host has none (with
// arguments that live as long as the process) and keeps it until the process ends.
// Every call is made on the host's main thread; createController refuses any other
// thread and a process without a display.
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QByteArray>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bundle/BundleKeys.h"
#include "bundle/DisplayColor.h"
#include "bundle/OrcadaBundleInterface.h"
#include "editor/app/DisplayCheck.h"
#include "editor/app/WindowScript.h"
#include "editor/Preview.h"
#include "editor/PreviewDriver.h"
#include "editor/Presets.h"
#include "editor/ProductDefines.h"
#include "editor/ScreenPlacement.h"
#include "editor/StringTable.h"
#include "editor/ZentrovaAbout.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPlugin.h"
#include "editor/ZentrovaPluginWindow.h"
#include "engine/EngineBuffers.h"
#include "engine/Zentrova.h"

struct OrcadaBundleController {
    std::unique_ptr<ZentrovaController> controller;
    ZentrovaPluginWindow* window = nullptr;  // owned by the controller
    FilterRecord* record = nullptr;          // borrowed for the run
    QString frameName;
    bool cancelled = true;
    bool shown = false;
};

namespace {

// The arguments of the application object the bundle makes: they must outlive it,
// and it lives until the process ends.
int gArgc = 1;
char gArg0[] = "OrcadaBundle";
char* gArgv[] = {gArg0, nullptr};

bool OnProcessMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// The steps a test plays on the editor window of each run (ORCADA_WINDOW_SCRIPT
// names the file; the actions are the stand-alone application's). A script that
// cannot be read or parsed is said on standard error and nothing is played.
std::vector<WindowScriptStep> TestScript() {
    std::vector<WindowScriptStep> steps;
    const QString path = qEnvironmentVariable("ORCADA_WINDOW_SCRIPT");
    if (path.isEmpty()) return steps;
    QFile file(path);
    QString error;
    if (!file.open(QIODevice::ReadOnly))
        error = file.errorString();
    else
        ParseWindowScript(QString::fromUtf8(file.readAll()), &steps, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "OrcadaBundle: window script %s: %s\n", path.toUtf8().constData(), error.toUtf8().constData());
        steps.clear();
    }
    return steps;
}

// The process's application object, made on the first call that needs one. False,
// with the reason on standard error, when it cannot be used from here.
bool EnsureApplication() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (QThread::currentThread() != app->thread()) {
            std::fputs("OrcadaBundle: called off the application's main thread; the editor is not shown\n", stderr);
            return false;
        }
        if (!qobject_cast<QApplication*>(app)) {
            std::fputs("OrcadaBundle: the host's application object has no widgets; the editor is not shown\n", stderr);
            return false;
        }
        return true;
    }
    if (!OnProcessMainThread()) {
        std::fputs("OrcadaBundle: called off the host's main thread; the editor is not shown\n", stderr);
        return false;
    }
    QString noDisplay;
    if (!DisplayReachable([](const char* name) { return qEnvironmentVariable(name); }, &noDisplay)) {
        std::fprintf(stderr, "OrcadaBundle: no display (%s); the editor is not shown\n", noDisplay.toUtf8().constData());
        return false;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrelon"));
    QCoreApplication::setApplicationName(QStringLiteral("OrcadaBundle"));
    // Kept for the life of the process, as the host keeps the bundle loaded.
    new QApplication(gArgc, gArgv);
    return true;
}

Bitmap CopyBitmap(const OrcadaBundleBitmap* b) {
    Bitmap out;
    if (b == nullptr) return out;
    out.bitsPerSample = b->bitsPerSample == 16 ? 16 : 8;
    if (b->width <= 0 || b->height <= 0 || b->pixels == nullptr) return out;
    out.width = b->width;
    out.height = b->height;
    out.pixels.resize(out.ByteCount());
    const size_t row = out.BytesPerRow();
    for (int y = 0; y < out.height; ++y)
        std::copy_n(b->pixels + static_cast<size_t>(y) * static_cast<size_t>(b->rowBytes), row, out.Row(y));
    return out;
}

OrcadaBundleController* CreateController(const char* bundleID, const char* nibName) {
    if (!EnsureApplication()) return nullptr;
    const QString id = QString::fromUtf8(bundleID ? bundleID : ORCADA_BUNDLE_ID);
    std::fprintf(stderr, "OrcadaBundle: controller %s for %s\n", nibName ? nibName : ORCADA_BUNDLE_NIB_NAME,
                 id.toUtf8().constData());
    auto c = std::make_unique<OrcadaBundleController>();
    c->controller = std::make_unique<ZentrovaController>(id, nullptr);
    return c.release();
}

// The window is built when the run first needs it (the About call needs none).
ZentrovaPluginWindow* Window(OrcadaBundleController* c) {
    if (!c->window) c->window = ZentrovaPluginWindow::createFor(c->controller.get());
    return c->window;
}

void PresetsLoad(OrcadaBundleController* c, const char* presetName) {
    if (presetName)
        c->controller->presets()->load(QString::fromUtf8(presetName));
    else
        c->controller->presets()->load();
}

void PresetsLoadMatchingToParams(OrcadaBundleController* c, const ParametersZV* params) {
    if (params) c->controller->presets()->loadMatchingToParams(*params);
}

void StartReporting(OrcadaBundleController* c) { c->controller->pluginController()->THStart(); }

void SetFilterRecord(OrcadaBundleController* c, FilterRecord* record) {
    c->record = record;
    // The engine of this module takes its work buffers from the host from now on.
    ZentrovaPluginWindow* w = Window(c);
    w->setFilterRecord(record);
    if (record != nullptr && record->displayPixels != nullptr)
        w->preview()->setDisplayTransform([record](Bitmap& b) { ApplyDisplayColorCorrection(record, b); });
    else
        w->preview()->setDisplayTransform({});
}

void SetImageTransfer(OrcadaBundleController* c, const ZentrovaImageTransfer* t) { Window(c)->setZVIT(t); }

void SetPrecalcParams(OrcadaBundleController* c, PrecalcParams* cache) { Window(c)->setPrecalcParams(cache); }

void SetOriginalImage(OrcadaBundleController* c, const OrcadaBundleBitmap* small) {
    Window(c)->setOriginalImage(std::make_shared<const Bitmap>(CopyBitmap(small)));
}

void SetOriginalImageFull(OrcadaBundleController* c, const OrcadaBundleBitmap* full) {
    Window(c)->setOriginalImageFull(CopyBitmap(full));
}

void PrepareWindow(OrcadaBundleController* c, const char* frameName) {
    c->frameName = QString::fromUtf8(frameName ? frameName : ORCADA_BUNDLE_FRAME_NAME);
    const QByteArray saved = QSettings().value(c->frameName).toByteArray();
    if (!saved.isEmpty()) Window(c)->restoreGeometry(saved);
}

void FitWindow(OrcadaBundleController* c) { PlaceOnPrimaryScreen(Window(c)); }

void PresetsSetPluginDidLoad(OrcadaBundleController* c) { c->controller->presets()->setPluginDidLoad(); }

void SetPresets(OrcadaBundleController* c) {
    c->controller->pluginController()->setPresets(c->controller->presets());
}

void SetDontShowTip(OrcadaBundleController*, int32_t) {
    // The window shows no tip in the bundle build: nothing to keep hidden.
}

// ORCADA_BUNDLE_TIMES=1: when the window came up and when it closed, on the
// monotonic clock (bench/bundle_run.sh times the run around them).
void SayTime(const char* what) {
    if (qEnvironmentVariable("ORCADA_BUNDLE_TIMES") != QLatin1String("1")) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "OrcadaBundle: window %s at %.3f\n", what, double(now.tv_sec) + double(now.tv_nsec) * 1e-9);
}

void ShowWindow(OrcadaBundleController* c) {
    ZentrovaPluginWindow* w = Window(c);
    BundleKeyFilter keys([w](QKeyEvent* e) { w->handleZoomKey(e); });
    qApp->installEventFilter(&keys);
    WindowScriptPlayer player(TestScript());
    player.start();
    QTimer::singleShot(0, w, [] { SayTime("shown"); });
    w->showWindow();
    SayTime("closed");
    qApp->removeEventFilter(&keys);
    c->shown = true;
    c->cancelled = w->wasCancelled();
    if (!c->frameName.isEmpty()) {
        QSettings settings;
        settings.setValue(c->frameName, w->saveGeometry());
        settings.sync();
    }
}

int32_t WasCancelled(OrcadaBundleController* c) { return (!c->shown || c->cancelled) ? 1 : 0; }

void PresetsSave(OrcadaBundleController* c) { c->controller->presets()->save(); }

void ReportUsage(OrcadaBundleController* c, const char* event, int32_t reportParams) {
    c->controller->pluginController()->reportTallyhawkParams(
        c->controller->presets()->current(), QVariant(),
        QString::fromUtf8(event ? event : ORCADA_BUNDLE_EVENT_IMAGE_SAVED), QString(), reportParams != 0);
}

void ChosenParameters(OrcadaBundleController* c, ParametersZV* out) {
    const ZentrovaParams* current = c->controller->presets()->current();
    if (!out || !current) return;
    char* const cameraModel = out->sCameraModel;
    out->CopyParams(current->params());
    out->sCameraModel = cameraModel;
}

void StopReporting(OrcadaBundleController* c) { c->controller->pluginController()->THStop(); }

void ShowAbout(OrcadaBundleController* c, int32_t forced) {
    Window(c);
    if (ZentrovaAbout* about = ZentrovaAbout::of(c->controller.get())) {
        WindowScriptPlayer player(TestScript());
        player.start();
        about->showWindowForced(forced != 0);
    }
}

void ReleaseController(OrcadaBundleController* c) {
    if (c == nullptr) return;
    // Nothing the host lent stays in use: the engine's buffers go back to its own.
    if (c->record) _SetFilterRecord(nullptr);
    delete c;
}

void AlertNotEnoughMemory() {
    const StringTable strings = StringTable::forEdition(QString::fromLatin1(kOrcadaPSBundleID));
    const QString text = strings.text(QStringLiteral("IDS_MSG_NOT_ENOUGH_MEMORY_PS"));
    if (!EnsureApplication()) {
        std::fprintf(stderr, "Zentrova Plug-in: %s\n", text.toUtf8().constData());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Zentrova Plug-in"), text);
    box.setObjectName(QStringLiteral("notEnoughMemoryAlert"));
    box.setTextFormat(Qt::PlainText);
    WindowScriptPlayer player(TestScript());
    player.start();
    box.exec();
}

const OrcadaBundleInterface kTable = {
    kOrcadaBundleInterfaceVersion,
    static_cast<int32_t>(sizeof(OrcadaBundleInterface)),
    CreateController,
    PresetsLoad,
    PresetsLoadMatchingToParams,
    StartReporting,
    SetFilterRecord,
    SetImageTransfer,
    SetPrecalcParams,
    SetOriginalImage,
    SetOriginalImageFull,
    PrepareWindow,
    FitWindow,
    PresetsSetPluginDidLoad,
    SetPresets,
    SetDontShowTip,
    ShowWindow,
    WasCancelled,
    PresetsSave,
    ReportUsage,
    ChosenParameters,
    StopReporting,
    ShowAbout,
    ReleaseController,
    AlertNotEnoughMemory,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OrcadaBundleInterface* OrcadaBundleFactory() {
    return &kTable;
}
