/*
 * Shows the About/Help menu and routes the settings sheet's export and import buttons to a
 * PresetTransfer. AboutHelpView reports a choice or a cancel to its delegate;
 * ZentrovaControllerUi, as that delegate, removes the menu first and then opens what was chosen.
 * The window, the About controller and the menu are held as QPointers and tested before use,
 * because they can be deleted elsewhere. createFor() hands the object to the controller, and of()
 * finds it there again.
 */
#include "editor/ZentrovaControllerUi.h"

#include <QDebug>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include "editor/PresetTransfer.h"
#include "editor/ZentrovaAbout.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaPluginWindow.h"

// ------------------------------------------------------------------ the chooser

AboutHelpView::AboutHelpView(const std::function<QString(const QString&)>& text, AboutHelpViewDelegate* delegate,
                             QWidget* parent)
    : QMenu(parent), delegate_(delegate) {
    setObjectName(QStringLiteral("AboutHelpView"));
    const char* keys[kEntries] = {"IDS_ABOUTHELP_ABOUT", "IDS_ABOUTHELP_HELP", "IDS_ABOUTHELP_TUTORIALS",
                                  "IDS_ABOUTHELP_SETTINGS"};
    // The index travels as the action's data, so the order of the keys fixes the numbers that
    // aboutHelpViewDidSelectIndex() switches on.
    for (int i = 0; i < kEntries; ++i) addAction(text(QString::fromLatin1(keys[i])))->setData(i);
    connect(this, &QMenu::triggered, this, [this](QAction* action) {
        if (done_) return;
        // Set before the delegate is called, so that the cancel check queued by the hiding menu
        // finds the choice already reported.
        done_ = true;
        delegate_->aboutHelpViewDidSelectIndex(this, action->data().toInt());
    });
    // A chosen entry hides the menu before it triggers: the cancel is decided after both.
    connect(this, &QMenu::aboutToHide, this, [this] {
        // With the view as context, the queued check is dropped if the view is deleted first.
        QTimer::singleShot(0, this, [this] {
            if (done_) return;
            done_ = true;
            delegate_->aboutHelpViewDidCancel(this);
        });
    });
}

// Can run inside the view's own triggered signal, so the deletion is left to the event loop. done_
// is set before hide(), because hiding queues a cancel check that must find it set.
void AboutHelpView::dismiss() {
    done_ = true;
    hide();
    deleteLater();
}

// ------------------------------------------------------------------ the controller's widget operations

ZentrovaControllerUi::ZentrovaControllerUi(ZentrovaController* controller, ZentrovaPluginWindow* window,
                                           ZentrovaAbout* about, QObject* parent)
    : QObject(parent), controller_(controller), window_(window), about_(about) {
    // The callbacks copy the QPointers: once the About controller has gone a text falls back to
    // its key, and once the window has gone the observing calls do nothing.
    transfer_ = std::make_unique<PresetTransfer>(
        controller->presets(), [about = about_](const QString& key) { return about ? about->text(key) : key; },
        [w = window_] {
            if (w) w->stopObserving();
        },
        [w = window_] {
            if (w) w->startObserving();
        });
    if (about) {
        if (QPushButton* b = about->btnSettingsExport())
            connect(b, &QAbstractButton::clicked, this, [this, b] { clickedSettingsExportPresets(b); });
        if (QPushButton* b = about->btnSettingsImport())
            connect(b, &QAbstractButton::clicked, this, [this, b] { clickedSettingsImportPresets(b); });
    }
}

// The menu's parent is the window, and it keeps a bare pointer to this object as its delegate, so
// it must not outlive it.
ZentrovaControllerUi::~ZentrovaControllerUi() { delete chooser_.data(); }

ZentrovaControllerUi* ZentrovaControllerUi::createFor(ZentrovaController* controller, ZentrovaPluginWindow* window,
                                                      ZentrovaAbout* about) {
    auto ui = std::make_unique<ZentrovaControllerUi>(controller, window, about);
    ZentrovaControllerUi* u = ui.get();
    controller->attachWidgetActions(std::move(ui));
    return u;
}

ZentrovaControllerUi* ZentrovaControllerUi::of(const ZentrovaController* controller) {
    return controller ? qobject_cast<ZentrovaControllerUi*>(controller->widgetActions()) : nullptr;
}

AboutHelpView* ZentrovaControllerUi::showAboutHelpChooser(QWidget* anchor) {
    if (chooser_) chooser_->dismiss();
    auto text = [about = about_](const QString& key) { return about ? about->text(key) : key; };
    chooser_ = new AboutHelpView(text, this, window_);
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QPoint();
    chooser_->popup(at);
    return chooser_;
}

void ZentrovaControllerUi::aboutHelpViewDidSelectIndex(AboutHelpView* view, int index) {
    // dismiss() only schedules the deletion, so the view still exists when openSheet() receives it
    // below. chooser_ is cleared only while it still names this view, not a newer menu.
    if (view) view->dismiss();
    if (view == chooser_) chooser_ = nullptr;
    switch (index) {
        case 0:
            if (about_) about_->openSheet(view);
            break;
        case 1:
            if (window_) window_->showHelp();
            break;
        case 2:
            if (window_) window_->showTutorials();
            break;
        case 3:
            if (about_) about_->openSettings(nullptr);
            break;
        default:
            break;
    }
}

void ZentrovaControllerUi::aboutHelpViewDidCancel(AboutHelpView* view) {
    if (view) view->dismiss();
    if (view == chooser_) chooser_ = nullptr;
}

void ZentrovaControllerUi::clickedSettingsExportPresets(QObject*) {
    if (about_ && about_->settingsPanel()) transfer_->clickedSettingsExportPresets(about_->settingsPanel());
}

void ZentrovaControllerUi::clickedSettingsImportPresets(QObject*) {
    if (about_ && about_->settingsPanel()) transfer_->clickedSettingsImportPresets(about_->settingsPanel());
}
