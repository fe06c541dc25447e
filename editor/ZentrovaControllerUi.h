// The editor controller's widget operations, kept out of the widget-free controller:
// the About/Help chooser (AboutHelpView, a menu popped from the editor window's about
// button) and its delegate methods, and the settings sheet's preset export and import.
// The editor controller owns this object (attachWidgetActions) and destroys it before
// the About controller and the window it uses. Main thread only.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class PresetTransfer;
class ZentrovaAbout;
class ZentrovaController;
class ZentrovaPluginWindow;
class AboutHelpView;

class AboutHelpViewDelegate {
public:
    virtual ~AboutHelpViewDelegate() = default;
    virtual void aboutHelpViewDidSelectIndex(AboutHelpView* view, int index) = 0;
    virtual void aboutHelpViewDidCancel(AboutHelpView* view) = 0;
};

// The four entries About, Help, Tutorials and Settings. Choosing one calls the
// delegate with its index (0..3); closing the menu without a choice calls the
// cancel method, once, from the event loop after the menu has gone.
class AboutHelpView : public QMenu {
    Q_OBJECT
public:
    static constexpr int kEntries = 4;
    // Texts: "IDS_ABOUTHELP_ABOUT", "IDS_ABOUTHELP_HELP", "IDS_ABOUTHELP_TUTORIALS",
    // "IDS_ABOUTHELP_SETTINGS" through `text`.
    AboutHelpView(const std::function<QString(const QString&)>& text, AboutHelpViewDelegate* delegate,
                  QWidget* parent);

    // Removes the chooser: hidden now, deleted from the event loop; the delegate hears
    // nothing more from it.
    void dismiss();

private:
    AboutHelpViewDelegate* delegate_;
    bool done_ = false;
};

class ZentrovaControllerUi : public QObject, public AboutHelpViewDelegate {
    Q_OBJECT
public:
    // Over the controller's window and About controller (both borrowed); connects the
    // settings sheet's export and import buttons.
    ZentrovaControllerUi(ZentrovaController* controller, ZentrovaPluginWindow* window, ZentrovaAbout* about,
                         QObject* parent = nullptr);
    ~ZentrovaControllerUi() override;

    // Builds the object for `controller` and hands it over to own; answers it.
    static ZentrovaControllerUi* createFor(ZentrovaController* controller, ZentrovaPluginWindow* window,
                                           ZentrovaAbout* about);
    static ZentrovaControllerUi* of(const ZentrovaController* controller);

    // Pops the chooser up below `anchor` (the about button); answers it.
    AboutHelpView* showAboutHelpChooser(QWidget* anchor);
    // The chooser shown, or null.
    AboutHelpView* chooser() const { return chooser_; }

    // AboutHelpView:didSelectIndex: — removes the chooser, then 0 the About sheet,
    // 1 help, 2 tutorials, 3 the settings sheet over the editor window; other: nothing.
    void aboutHelpViewDidSelectIndex(AboutHelpView* view, int index) override;
    // AboutHelpViewdidCancel: — removes the chooser.
    void aboutHelpViewDidCancel(AboutHelpView* view) override;

    // The settings sheet's buttons (the sheet is the dialogs' parent).
    void clickedSettingsExportPresets(QObject* sender);
    void clickedSettingsImportPresets(QObject* sender);
    PresetTransfer* transfer() const { return transfer_.get(); }

private:
    ZentrovaController* controller_;
    QPointer<ZentrovaPluginWindow> window_;
    QPointer<ZentrovaAbout> about_;
    QPointer<AboutHelpView> chooser_;
    std::unique_ptr<PresetTransfer> transfer_;
};
