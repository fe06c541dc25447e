// The editor's top object: it makes the editor's objects for one edition and hands
// them out — the window controller (ZentrovaPlugin), the preset library (Presets)
// with its list (PresetsController), the noise-preset controller — and answers the
// selected preset. The editor window (ZentrovaPluginWindow, in the widget library)
// is built over these objects and attached with attachWindow(), which hands its
// ownership to the controller.
//
// This is the part the application's runs without a window need; the editor window
// adds its own objects.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "editor/ProductDefines.h"

class NoisePresetsController;
class Presets;
class PresetsController;
class ZentrovaParams;
class ZentrovaPlugin;

class ZentrovaController : public QObject {
    Q_OBJECT
public:
    // The stand-alone edition.
    explicit ZentrovaController(QObject* parent = nullptr);
    ZentrovaController(const QString& bundleID, QObject* parent);
    ~ZentrovaController() override;

    const ProductDefines& product() const { return product_; }
    Presets* presets() const { return presets_.get(); }
    PresetsController* presetsController() const { return list_.get(); }
    ZentrovaPlugin* pluginController() const { return plugin_.get(); }
    // The noise pop-up's controller (the window binds it to the selected preset).
    NoisePresetsController* noiseController() const { return noise_.get(); }
    // The selected preset (the library's current()).
    ZentrovaParams* pluginParams() const;

    // Takes over the window built over this controller's objects (destroyed before them).
    void attachWindow(std::unique_ptr<QObject> window) { window_ = std::move(window); }
    QObject* window() const { return window_.get(); }

    // Takes over the About controller (ZentrovaAbout, in the widget library), built
    // over the window: it is destroyed before the window and the objects it uses.
    void attachAboutController(std::unique_ptr<QObject> about) { about_ = std::move(about); }
    QObject* aboutController() const { return about_.get(); }
    // Takes over the object that carries this controller's widget operations (the
    // About/Help chooser's delegate, the preset export and import): destroyed first.
    void attachWidgetActions(std::unique_ptr<QObject> actions) { actions_ = std::move(actions); }
    QObject* widgetActions() const { return actions_.get(); }

private:
    ProductDefines product_;
    std::unique_ptr<PresetsController> list_;
    std::unique_ptr<Presets> presets_;
    std::unique_ptr<ZentrovaPlugin> plugin_;
    std::unique_ptr<NoisePresetsController> noise_;
    std::unique_ptr<QObject> window_;
    std::unique_ptr<QObject> about_;    // uses the window: goes before it
    std::unique_ptr<QObject> actions_;  // uses both: goes first
};
