// The About controller: the About window (a window-modal sheet over the editor window,
// or a modal window of its own), the settings sheet (five switches in the user
// defaults, the update controls, the preset export and import buttons) and the update
// check's reactions.
//
// The two windows are Qt Designer forms (ZentrovaAbout.ui, ZentrovaSettings.ui) whose
// object names are this class's outlet names. The update check runs on UpdateChecker,
// which lives on the GUI thread with its network manager: every reaction to it
// (texts, buttons, callbacks) runs there.
//
// Ownership: the editor controller owns this object (attachAboutController) and
// destroys it before the editor window, which is the Qt parent of both dialogs; the
// dialogs are deleted here first, and are held by QPointer so that a window gone
// before this object leaves nothing dangling.
//
// User defaults (QSettings, values "1" and "0"): the five switches below and
// kCheckUpdateDateKey (a QDateTime, the start of the last check). Main thread only.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "editor/ProductDefines.h"
#include "editor/StringTable.h"

class InertTextBrowser;
class QCheckBox;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;
class UpdateChecker;
class ZVHoverButton;
class ZVURLTextField;
class ZentrovaController;
struct UpdateCheckOutcome;

namespace Ui {
class ZentrovaAbout;
class ZentrovaSettings;
}  // namespace Ui

class ZentrovaAbout : public QObject {
    Q_OBJECT
public:
    // The stand-alone application (OrcadaLR) or the plug-in's bundle (OrcadaBundle):
    // the bundle shows the "IDS_PS_" title lines.
    enum class Build { StandAlone, Bundle };
    // Bundle for an identifier with ".PSBundle" in it, the stand-alone build otherwise.
    static Build buildFor(const QString& bundleID);

    static constexpr const char* kPrecalcScaledKey = "Zentrova_precalc_scaled";
    static constexpr const char* kCheckAutomaticallyKey = "Zentrova_check_automatically";
    static constexpr const char* kRememberLastSettingsKey = "Zentrova_remember_last_settings";
    static constexpr const char* kCreateNewLayerKey = "Zentrova_create_new_layer";
    static constexpr const char* kIgnoreNonEmbeddedKey = "Zentrova_ignore_nonembedded_profiles";
    static constexpr const char* kCheckUpdateDateKey = "Zentrova_checkupdate_date";
    // Seconds that must have passed since the last check for the automatic one.
    static constexpr qint64 kAutoCheckIntervalSecs = 86400;

    // The bundle's short version (CFBundleShortVersionString).
    static QString bundleShortVersion();

    // Built over `controller` (borrowed, it owns this object) with `pluginWindow` as
    // the parent of the sheets; runs awakeFromNib.
    ZentrovaAbout(ZentrovaController* controller, QWidget* pluginWindow, Build build, QObject* parent = nullptr);
    ZentrovaAbout(ZentrovaController* controller, QWidget* pluginWindow, QObject* parent = nullptr);
    ~ZentrovaAbout() override;

    // Builds the About controller of `controller` over its window and hands it to the
    // controller to own; answers it.
    static ZentrovaAbout* createFor(ZentrovaController* controller, QWidget* pluginWindow);
    // The About controller `controller` owns, or null.
    static ZentrovaAbout* of(const ZentrovaController* controller);

    // --- Set-up ----------------------------------------------------------------------
    void awakeFromNib();
    void localize();

    // --- About window -----------------------------------------------------------------
    // The About window as a window-modal sheet over the editor window (returns at once).
    void openSheet(QObject* sender);
    // Ends the sheet with 0 and orders it out.
    void sheetClose(QObject* sender);
    // Runs the About window modally until orderOut(); answers the run's result.
    int showWindowForced(bool forced);
    // Orders the About window out and ends a modal run.
    void orderOut(QObject* sender);

    // --- Settings sheet -------------------------------------------------------------
    // Opens the settings sheet (window-modal, returns at once). Its parent is the
    // About window for a button (any object that is not a text), the editor window
    // for nullptr or a text. A non-null sender resets the result text.
    void openSettings(QObject* sender);
    void settingsOK(QObject* sender);
    void settingsCancel(QObject* sender);
    QDialog* settingsPanel() const { return settingsPanel_; }

    // --- Update check ----------------------------------------------------------------
    // Starts a check of the edition's update location. `hasNewer` is called after a
    // newer version was shown, `failed` on a failure; either may be empty. A check
    // still running is abandoned.
    void checkUpdateAndCallback(std::function<void()> hasNewer, std::function<void()> failed);
    // The settings sheet over the editor window, keeping the last result.
    void displayHasNewerVersion();
    // The text of "IDS_ERROR" in the result view; download disabled, copy hidden.
    void checkForUpdateFailed();
    // The manual check: failures shown; the date stored.
    void clickedSettingsCheckNow(QObject* sender);
    // Opens the download link in the browser; nothing without one.
    void clickedSettingsDownload(QObject* sender);
    // Puts the download link on the clipboard as plain text; nothing without one.
    void clickedSettingsCopyLink(QObject* sender);
    void clickedToLearnMore(QObject* sender);

    // The download link of the last descriptor received (an https address), or empty.
    QString downloadLink() const { return downloadLink_; }
    // Where the check goes: the edition's UPDATE_URL unless a test set another.
    QUrl updateLocation() const;
    // Test-only: aims the check at `url` and lets the checker use plain http to the
    // loopback address.
    void setUpdateLocationForTests(const QUrl& url);
    UpdateChecker* checker() const { return checker_; }

    // The clock of the stored check dates (the automatic check reads it too).
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }
    QDateTime now() const { return clock_(); }

    // --- Texts and outlets --------------------------------------------------------------
    // The outlets are null once their window is gone.
    QString versionText() const { return versionText_; }
    void setVersionText(const QString& text) { versionText_ = QString(text); }
    const ProductDefines& product() const { return product_; }
    Build build() const { return build_; }
    QString text(const QString& key) const { return strings_.text(key); }

    QDialog* aboutWindow() const { return aboutWindow_; }
    QWidget* pluginWindow() const { return pluginWindow_; }
    ZentrovaController* controller() const { return controller_; }
    QLabel* versionName() const;
    QLabel* productName() const;
    QLabel* tfVersionText() const;
    QLabel* tfCopyright() const;
    QLabel* tfPatents() const;
    QLabel* tfRedEyeLicense() const;
    ZVHoverButton* closeButton() const;
    ZVHoverButton* settingsButton() const;
    QLabel* tfToLearnMore() const;
    ZVURLTextField* tfToLearnMoreUrl() const;
    QLabel* tfNeedSupport() const;
    QCheckBox* settingsUsePrecalcButton() const;
    QCheckBox* settingsCreateNewLayer() const;
    QCheckBox* settingsRememberLastSettings() const;
    QCheckBox* settingsCheckAutomatically() const;
    QCheckBox* settingsIgnoreNonEmbedded() const;
    QPushButton* btnSettingsOK() const;
    QPushButton* btnSettingsCancel() const;
    QLabel* tfSoftwareUpdates() const;
    QLabel* tfPresets() const;
    QPushButton* btnSettingsCheckNow() const;
    QPushButton* btnSettingsDownload() const;
    QPushButton* btnSettingsExport() const;
    QPushButton* btnSettingsImport() const;
    QPushButton* btnSettingsCopyLink() const;
    InertTextBrowser* tvVersionInfo() const;

private:
    struct Switch {
        const char* key;
        QCheckBox* box;
        bool byDefault;
    };
    std::vector<Switch> switchList() const;
    void showBeforeCheck();
    void onCheckFinished(const UpdateCheckOutcome& outcome);
    void reportFailure();

    ZentrovaController* controller_;
    QPointer<QWidget> pluginWindow_;
    Build build_;
    ProductDefines product_;
    StringTable strings_;
    QString versionText_;
    QString downloadLink_;
    QUrl testLocation_;
    Clock clock_;
    UpdateChecker* checker_ = nullptr;
    std::function<void()> onNewer_, onFailed_;
    bool modalRun_ = false;

    std::unique_ptr<Ui::ZentrovaAbout> aboutUi_;
    std::unique_ptr<Ui::ZentrovaSettings> settingsUi_;
    QPointer<QDialog> aboutWindow_;
    QPointer<QDialog> settingsPanel_;
};
