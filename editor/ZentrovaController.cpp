#include "editor/ZentrovaController.h"

#include <QDebug>

#include "editor/NoisePresets.h"
#include "editor/Presets.h"
#include "editor/PresetsController.h"
#include "editor/StringTable.h"
#include "editor/ZentrovaPlugin.h"

ZentrovaController::ZentrovaController(QObject* parent)
    : ZentrovaController(QString::fromLatin1(kOrcadaLRBundleID), parent) {}

ZentrovaController::ZentrovaController(const QString& bundleID, QObject* parent)
    : QObject(parent), product_(ProductDefines::productDefinesForBundleID(bundleID)) {
    qDebug().noquote() << "controller init bundleID=" << bundleID;
    list_ = std::make_unique<PresetsController>();
    // The filter host's bundle has its own build of the library (no forced preset).
    const Presets::Build build = bundleID.contains(QLatin1String(".PSBundle")) ? Presets::Build::Bundle
                                                                               : Presets::Build::StandAlone;
    presets_ = std::make_unique<Presets>(product_, list_.get(), build);
    list_->setPresets(presets_.get());
    plugin_ = std::make_unique<ZentrovaPlugin>(product_);
    plugin_->setPresets(presets_.get());
    noise_ = std::make_unique<NoisePresetsController>(
        product_.bundleID, [strings = StringTable::forEdition(product_.bundleID)](const QString& key) {
            return strings.text(key);
        });
}

ZentrovaController::~ZentrovaController() {
    // The widget actions use the About controller, which uses the window; the window
    // uses the presets and the window controller.
    actions_.reset();
    about_.reset();
    window_.reset();
    qDebug() << "ZentrovaController::dealloc";
}

ZentrovaParams* ZentrovaController::pluginParams() const { return presets_->current(); }
