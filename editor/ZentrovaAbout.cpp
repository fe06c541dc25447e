/*
 * Runs two dialogs built from Designer forms, an About window and a settings sheet, and turns the
 * outcome of an update check into texts, button states and callbacks. Construction builds both
 * dialogs, wires their buttons, then loads the edition's product data and strings to fill in the
 * texts. A check starts in checkUpdateAndCallback, comes back through the checker's finished
 * signal to onCheckFinished, and leaves its download link in downloadLink_ for the Download and
 * Copy Link buttons. The settings sheet reads its switches from QSettings each time it opens and
 * writes them back only on OK. Both dialogs sit in QPointers that are tested before use, because
 * the editor window, their Qt parent, may take them down first.
 */
#include "editor/ZentrovaAbout.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QNetworkReply>

#include "editor/BundleVersion.h"
#include "editor/InertTextBrowser.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZVURLTextField.h"
#include "editor/ZentrovaController.h"
#include "platform/net/UpdateCheck.h"
#include "ui_ZentrovaAbout.h"
#include "ui_ZentrovaSettings.h"

namespace {

// Turns a constant ASCII key into the QString that QSettings and the string table take.
QString Key(const char* key) { return QString::fromLatin1(key); }

// A text field or text view: the senders that put the settings sheet on the editor window.
bool IsText(const QObject* sender) {
    // qobject_cast also matches subclasses, so a ZVURLTextField counts as a QLabel. A null sender
    // gives false here, which is why openSettings tests for null separately.
    return qobject_cast<const QLabel*>(sender) || qobject_cast<const QLineEdit*>(sender) ||
           qobject_cast<const QTextEdit*>(sender);
}

}  // namespace

// The match is case-sensitive and may fall anywhere in the identifier: "x.PSBundle.y" gives
// Bundle, while "x.psbundle" gives StandAlone.
ZentrovaAbout::Build ZentrovaAbout::buildFor(const QString& bundleID) {
    return bundleID.contains(QLatin1String(".PSBundle")) ? Build::Bundle : Build::StandAlone;
}

// This string is both shown in the texts and used as the right-hand side of the version comparison
// in onCheckFinished, so it must stay in a form compareVersions can parse.
QString ZentrovaAbout::bundleShortVersion() { return QString::fromLatin1(CFBundleShortVersionString); }

// Derives the build from the controller's bundle identifier, so `controller` must not be null. The
// other constructor dereferences it too.
ZentrovaAbout::ZentrovaAbout(ZentrovaController* controller, QWidget* pluginWindow, QObject* parent)
    : ZentrovaAbout(controller, pluginWindow, buildFor(controller->product().bundleID), parent) {}

ZentrovaAbout::ZentrovaAbout(ZentrovaController* controller, QWidget* pluginWindow, Build build, QObject* parent)
    : QObject(parent),
      controller_(controller),
      pluginWindow_(pluginWindow),
      build_(build),
      clock_([] { return QDateTime::currentDateTimeUtc(); }),
      aboutUi_(std::make_unique<Ui::ZentrovaAbout>()),
      settingsUi_(std::make_unique<Ui::ZentrovaSettings>()) {
    qDebug().noquote() << "ZentrovaAbout bundleForMyClass=" << controller->product().bundleID;
    // A Qt child of this object, so it is deleted with it and needs no delete in the destructor.
    checker_ = new UpdateChecker(this);
    // Connected once for the object's lifetime; each check reports through this one slot, whoever
    // started it.
    connect(checker_, &UpdateChecker::finished, this, &ZentrovaAbout::onCheckFinished);

    // Both windows are the editor window's children, so that they are window-modal over it.
    aboutWindow_ = new QDialog(pluginWindow);
    // setupUi creates the form's widgets as children of the dialog. The pointers in aboutUi_
    // therefore dangle once the dialog is deleted, so code must test aboutWindow_ before going
    // through aboutUi_; settingsUi_ and settingsPanel_ pair up the same way.
    aboutUi_->setupUi(aboutWindow_);
    settingsPanel_ = new QDialog(pluginWindow);
    settingsUi_->setupUi(settingsPanel_);
    aboutWindow_->setWindowModality(Qt::WindowModal);
    settingsPanel_->setWindowModality(Qt::WindowModal);
    settingsUi_->tvVersionInfo->setReadOnly(true);

    // The About window is black like the editor window; its link is light.
    QPalette pal = aboutWindow_->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, QColor(225, 225, 225));
    pal.setColor(QPalette::Link, QColor(110, 180, 255));
    aboutWindow_->setPalette(pal);

    connect(aboutUi_->closeButton, &QAbstractButton::clicked, this, [this] {
        // modalRun_ is read at click time, because the same window can be shown as a sheet or run
        // by showWindowForced.
        if (modalRun_)
            orderOut(aboutUi_->closeButton);
        else
            sheetClose(aboutUi_->closeButton);
    });
    connect(aboutUi_->settingsButton, &QAbstractButton::clicked, this,
            [this] { openSettings(aboutUi_->settingsButton); });
    aboutUi_->tfToLearnMoreUrl->setOpenHandler([this](ZVURLTextField* field, const QUrl&) {
        clickedToLearnMore(field);
        return false;  // the desktop opens it
    });
    connect(settingsUi_->btnSettingsOK, &QAbstractButton::clicked, this,
            [this] { settingsOK(settingsUi_->btnSettingsOK); });
    connect(settingsUi_->btnSettingsCancel, &QAbstractButton::clicked, this,
            [this] { settingsCancel(settingsUi_->btnSettingsCancel); });
    connect(settingsUi_->btnSettingsCheckNow, &QAbstractButton::clicked, this,
            [this] { clickedSettingsCheckNow(settingsUi_->btnSettingsCheckNow); });
    connect(settingsUi_->btnSettingsDownload, &QAbstractButton::clicked, this,
            [this] { clickedSettingsDownload(settingsUi_->btnSettingsDownload); });
    connect(settingsUi_->btnSettingsCopyLink, &QAbstractButton::clicked, this,
            [this] { clickedSettingsCopyLink(settingsUi_->btnSettingsCopyLink); });
    // Has to come last: it fills widgets that setupUi created and reads controller_ and build_.
    awakeFromNib();
}

ZentrovaAbout::~ZentrovaAbout() {
    // The settings sheet may be the About window's child: it goes first.
    delete settingsPanel_.data();
    // If the editor window has already deleted a dialog, its QPointer is null and the delete does
    // nothing.
    delete aboutWindow_.data();
}

ZentrovaAbout* ZentrovaAbout::createFor(ZentrovaController* controller, QWidget* pluginWindow) {
    auto about = std::make_unique<ZentrovaAbout>(controller, pluginWindow);
    // The raw pointer is taken before the move, which empties `about`. The returned pointer is
    // borrowed; the controller owns the object.
    ZentrovaAbout* a = about.get();
    controller->attachAboutController(std::move(about));
    return a;
}

ZentrovaAbout* ZentrovaAbout::of(const ZentrovaController* controller) {
    // The cast gives null when the controller holds no About controller or holds an object of
    // another type.
    return controller ? qobject_cast<ZentrovaAbout*>(controller->aboutController()) : nullptr;
}

// ------------------------------------------------------------------ set-up and texts

void ZentrovaAbout::awakeFromNib() {
    // The order matters: the string table is chosen by product_.bundleID, and localize() reads
    // both product_ and strings_.
    product_ = ProductDefines::productDefinesForBundleID(controller_->product().bundleID);
    strings_ = StringTable::forEdition(product_.bundleID);
    localize();
    if (ZVHoverButton* close = closeButton())
        close->setNormalImageName(QStringLiteral("aboutCloseBtn"), QStringLiteral("aboutCloseBtnsel"),
                                  product_.bundleID);
    showBeforeCheck();
}

void ZentrovaAbout::localize() {
    // The version text is kept in versionText_ even when the About window is gone, since this runs
    // before the window test.
    setVersionText(text(QStringLiteral("IDS_VERSIONNUM")).arg(bundleShortVersion()));
    if (aboutWindow_) {
        Ui::ZentrovaAbout& ui = *aboutUi_;
        // A segmented edition shows a single title line, its short product name. The others show a
        // version line and a product line chosen by build_.
        if (product_.SEGMENTED) {
            ui.versionName->setText(product_.PRODUCTNAME_SHORT);
            ui.productName->clear();
        } else {
            const bool bundle = build_ == Build::Bundle;
            ui.versionName->setText(text(bundle ? QStringLiteral("IDS_PS_PLUGIN_VERSION")
                                                : QStringLiteral("IDS_LR_PLUGIN_VERSION")));
            ui.productName->setText(text(bundle ? QStringLiteral("IDS_PS_PRODUCT_VERSION")
                                                : QStringLiteral("IDS_LR_PRODUCT_VERSION")));
        }
        // An empty label is hidden so that it takes no room in a layout; a later call with text
        // shows it again.
        ui.productName->setVisible(!ui.productName->text().isEmpty());
        ui.tfVersionText->setText(versionText_);
        ui.tfCopyright->setText(text(QStringLiteral("IDS_ABOUT_COPYRIGHT")));
        ui.tfPatents->setText(product_.AboutSubtitleResourceId.isEmpty() ? QString()
                                                                          : text(product_.AboutSubtitleResourceId));
        ui.tfRedEyeLicense->setText(product_.isLUMETRA ? QString() : text(QStringLiteral("IDS_ABOUT_TECHNOLOGY")));
        ui.tfToLearnMore->setText(text(QStringLiteral("IDS_ABOUT_TOLEARNMORE")));
        QString support = text(QStringLiteral("IDS_ABOUT_NEED_SUPPORT"));
        // The string may contain line breaks; each becomes a space so the label gets one running
        // line.
        support.replace(QLatin1Char('\n'), QLatin1Char(' '));
        ui.tfNeedSupport->setText(support);
        // The product page: host and path shown, the https address as the link.
        const QUrl page(product_.PRODUCT_PAGE_URL);
        // Anything but a valid https address leaves the link field empty, so there is nothing to
        // click.
        if (page.isValid() && page.scheme() == QLatin1String("https")) {
            // For host h and path /p/, toString gives "//h/p" (scheme and final slash removed) and
            // mid(2) leaves "h/p".
            const QString shown = page.toString(QUrl::RemoveScheme | QUrl::RemoveUserInfo | QUrl::StripTrailingSlash)
                                      .mid(2);  // without the "//"
            // Both values go through one two-argument arg() call. With chained calls, a percent
            // code in the encoded address, such as %2F, could be taken for the place marker %2.
            // Escaping keeps characters such as & and quotes from breaking the attribute or the
            // shown text.
            ui.tfToLearnMoreUrl->setAttributedStringValue(
                QStringLiteral("<a href=\"%1\" style=\"color: #6eb4ff;\">%2</a>")
                    .arg(page.toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped()));
        } else {
            ui.tfToLearnMoreUrl->setStringValue(QString());
        }
        ui.tfToLearnMoreUrl->setAlignment(Qt::AlignCenter);
        ui.settingsButton->setText(text(QStringLiteral("IDS_ABOUTHELP_SETTINGS")));
        aboutWindow_->setWindowTitle(text(QStringLiteral("IDD_ABOUT_CAPTION")));
    }
    if (settingsPanel_) {
        Ui::ZentrovaSettings& ui = *settingsUi_;
        settingsPanel_->setWindowTitle(text(QStringLiteral("IDD_SETTINGS_CAPTION")));
        ui.tfSoftwareUpdates->setText(text(QStringLiteral("IDD_SETTINGS_GROUPBOX_IDC_STATIC_SOFTWAREUPDATES")));
        ui.tfPresets->setText(text(QStringLiteral("IDD_SETTINGS_GROUPBOX_IDC_STATIC_PRESETS")));
        // QAbstractButton is the common base of check boxes and push buttons, so one loop can
        // title both. A new button on the form needs a row here to get its localized text.
        const struct {
            QAbstractButton* control;
            const char* key;
        } titles[] = {
            {ui.settingsCheckAutomatically, "IDD_SETTINGS_CONTROL_IDC_SETTINGS_CHECKUPDATE_AUTO"},
            {ui.settingsRememberLastSettings, "IDD_SETTINGS_CONTROL_IDC_SETTINGS_REMEMBERSETTINGS"},
            {ui.settingsUsePrecalcButton, "IDD_SETTINGS_CONTROL_IDC_PRECALC_SCALED"},
            {ui.settingsCreateNewLayer, "IDD_SETTINGS_CONTROL_IDC_SETTINGS_CREATENEWLAYER"},
            {ui.settingsIgnoreNonEmbedded, "IDD_SETTINGS_CONTROL_IDC_SETTINGS_IGNORENONEMBEDDED"},
            {ui.btnSettingsCheckNow, "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_CHECKUPDATE"},
            {ui.btnSettingsDownload, "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_DOWNLOAD_UPDATE"},
            {ui.btnSettingsCopyLink, "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_COPY_LINK"},
            {ui.btnSettingsExport, "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_EXPORT_PRESETS"},
            {ui.btnSettingsImport, "IDD_SETTINGS_PUSHBUTTON_IDC_BUTTON_IMPORT_PRESETS2"},
            {ui.btnSettingsOK, "IDD_SETTINGS_DEFPUSHBUTTON_IDOK"},
            {ui.btnSettingsCancel, "IDD_SETTINGS_PUSHBUTTON_IDCANCEL"},
        };
        for (const auto& t : titles) t.control->setText(text(Key(t.key)));
    }
}

// The result view's text before any check: what the sheet shows until a check answers.
void ZentrovaAbout::showBeforeCheck() {
    // Also called by openSettings for a non-null sender, so it must undo what an earlier check
    // left in the view and on the buttons. It leaves downloadLink_ alone.
    if (!settingsPanel_) return;
    InertTextBrowser* view = settingsUi_->tvVersionInfo;
    view->clear();
    // The version is put into the sentence first and the whole sentence is escaped afterwards, so
    // only the <p> tags act as markup.
    view->setHtml(QStringLiteral("<p>%1</p>")
                      .arg(text(QStringLiteral("IDS_SETTINGS_CLICKCHECK")).arg(bundleShortVersion()).toHtmlEscaped()));
    settingsUi_->btnSettingsDownload->setEnabled(false);
    settingsUi_->btnSettingsCopyLink->setHidden(true);
}

// ------------------------------------------------------------------ About window

void ZentrovaAbout::openSheet(QObject*) {
    if (!aboutWindow_) return;
    // Set on each opening because showWindowForced uses the same dialog with application modality.
    aboutWindow_->setWindowModality(Qt::WindowModal);
    aboutWindow_->open();
}

void ZentrovaAbout::sheetClose(QObject*) {
    if (aboutWindow_) aboutWindow_->done(0);
}

int ZentrovaAbout::showWindowForced(bool) {
    // Without a window the answer is 0, the same value a run ended by orderOut gives. The bool
    // argument has no effect.
    if (!aboutWindow_) return 0;
    qDebug() << "Showing About window";
    // Replaces the caption that localize() set; it stays until localize() runs again.
    if (product_.SEGMENTED) aboutWindow_->setWindowTitle(product_.PRODUCTNAME);
    aboutWindow_->setWindowModality(Qt::ApplicationModal);
    // Must be set before exec(), whose nested event loop delivers the close click that reads the
    // flag.
    modalRun_ = true;
    const int ret = aboutWindow_->exec();
    modalRun_ = false;
    // The event loop inside exec() may have destroyed the dialog, so the pointer is tested again
    // before the sheet modality is restored.
    if (aboutWindow_) aboutWindow_->setWindowModality(Qt::WindowModal);
    qDebug() << "about windows ret =" << ret;
    return ret;
}

void ZentrovaAbout::orderOut(QObject*) {
    // done(0) hides the window and, during a modal run, makes exec() in showWindowForced return 0.
    if (aboutWindow_) aboutWindow_->done(0);
}

// ------------------------------------------------------------------ settings sheet

std::vector<ZentrovaAbout::Switch> ZentrovaAbout::switchList() const {
    const Ui::ZentrovaSettings& ui = *settingsUi_;
    // The one table that pairs each key with its box, used both to load in openSettings and to
    // save in settingsOK. The last value applies only while the key has never been stored: on a
    // fresh profile just "remember last settings" starts checked.
    return {
        {kPrecalcScaledKey, ui.settingsUsePrecalcButton, false},
        {kCheckAutomaticallyKey, ui.settingsCheckAutomatically, false},
        {kRememberLastSettingsKey, ui.settingsRememberLastSettings, true},
        {kCreateNewLayerKey, ui.settingsCreateNewLayer, false},
        {kIgnoreNonEmbeddedKey, ui.settingsIgnoreNonEmbedded, false},
    };
}

void ZentrovaAbout::openSettings(QObject* sender) {
    if (!settingsPanel_) return;
    // The About window's settings button puts the sheet over the About window. A null sender, as
    // from displayHasNewerVersion, or a text puts it over the editor window, which also serves
    // when the About window is gone.
    QWidget* parent = (sender == nullptr || IsText(sender) || !aboutWindow_) ? pluginWindow_.data()
                                                                              : aboutWindow_.data();
    // Reparenting has to pass the current window flags: setParent() with a parent alone would
    // clear them and embed the sheet as an ordinary child widget instead of a dialog.
    if (settingsPanel_->parentWidget() != parent) {
        settingsPanel_->hide();
        settingsPanel_->setParent(parent, settingsPanel_->windowFlags());
    }

    // The boxes are reloaded at every opening, which drops edits that an earlier Cancel left in
    // them.
    QSettings settings;
    for (const Switch& s : switchList()) {
        const QString key = Key(s.key);
        // Only the exact text "1" checks a box. For example, a stored "0" unchecks "remember last
        // settings", whereas a missing key leaves it checked by default.
        s.box->setChecked(settings.contains(key) ? settings.value(key).toString() == QLatin1String("1") : s.byDefault);
    }
    // Only the automatic check stays visible: the other four switches are read by
    // nothing in this editor.
    for (QCheckBox* hidden : {settingsUi_->settingsUsePrecalcButton, settingsUi_->settingsCreateNewLayer,
                              settingsUi_->settingsRememberLastSettings, settingsUi_->settingsIgnoreNonEmbedded})
        hidden->setHidden(true);

    // A null sender means a check has just put its result in the view, and resetting would wipe
    // it.
    if (sender != nullptr) showBeforeCheck();
    settingsPanel_->setWindowTitle(product_.PRODUCTNAME);
    settingsPanel_->setWindowModality(Qt::WindowModal);
    settingsPanel_->open();
}

void ZentrovaAbout::settingsOK(QObject*) {
    if (!settingsPanel_) return;
    {
        QSettings settings;
        // Hidden boxes are saved too, so the first OK also stores their defaults and the
        // by-default values no longer apply afterwards.
        for (const Switch& s : switchList())
            settings.setValue(Key(s.key), s.box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        // Written out before the sheet closes, so code reacting to the dialog's result already
        // finds the new values.
        settings.sync();
    }
    settingsPanel_->done(1);
}

void ZentrovaAbout::settingsCancel(QObject*) {
    // Nothing is stored; the next openSettings reloads the boxes from QSettings.
    if (settingsPanel_) settingsPanel_->done(0);
}

// ------------------------------------------------------------------ update check

QUrl ZentrovaAbout::updateLocation() const {
    // An empty testLocation_ means no override.
    return testLocation_.isEmpty() ? QUrl(product_.UPDATE_URL) : testLocation_;
}

void ZentrovaAbout::setUpdateLocationForTests(const QUrl& url) {
    testLocation_ = url;
    checker_->setLoopbackHttpAllowed(true);
}

void ZentrovaAbout::checkUpdateAndCallback(std::function<void()> hasNewer, std::function<void()> failed) {
    // There is one pair of callbacks, replaced by each call and kept after the check ends. They
    // are stored before start() so that they are in place whenever the outcome arrives.
    onNewer_ = std::move(hasNewer);
    onFailed_ = std::move(failed);
    checker_->start(updateLocation());
}

void ZentrovaAbout::onCheckFinished(const UpdateCheckOutcome& outcome) {
    using Kind = UpdateCheckOutcome::Kind;
    // No callback runs here, and the view, the buttons and the previous link stay as they were.
    if (outcome.kind == Kind::NoData) {
        qDebug() << "update check: no data and no error";
        return;
    }
    // The previous link is forgotten by every check that ends: one that received data,
    // and one that failed without data too, whose buttons show no link any more.
    downloadLink_.clear();
    if (outcome.kind == Kind::Failed) {
        qWarning().noquote() << "update check failed:" << outcome.error;
        reportFailure();
        return;
    }
    const UpdateDescriptor& d = outcome.descriptor;
    // An empty result means the two version texts cannot be ordered. That is treated as a failure,
    // not as being up to date.
    const std::optional<VersionOrder> order = compareVersions(d.versionNumber, bundleShortVersion());
    if (!order) {
        qWarning().noquote() << "update check: cannot compare" << d.versionNumber << "with" << bundleShortVersion();
        reportFailure();
        return;
    }
    // The link is kept whatever the order of the versions; the buttons are switched on further
    // down only for a newer one.
    downloadLink_ = d.downloadLink;
    const bool newer = *order == VersionOrder::Newer;
    QString html;
    if (newer) {
        const QString version = d.versionNumber.toHtmlEscaped();
        // With a description, the bold line holds just the version and the description follows. A
        // single arg() call fills both markers, so a percent sign in either value is not read as a
        // marker. Without one, a localized sentence carries the version instead.
        if (!d.description.isEmpty())
            html = QStringLiteral("<p><b>%1</b><br></p>%2").arg(version, d.description);
        else
            html = QStringLiteral("<p><b>%1</b></p><br>")
                       .arg(text(QStringLiteral("IDS_NEWVERSIONAVAIL_FORMAT")).arg(d.versionNumber).toHtmlEscaped());
    } else {
        // Reached for an equal version and also when the running version is ahead of the published
        // one.
        html = text(QStringLiteral("IDS_YOUHAVELATEST_VERSION")).toHtmlEscaped();
    }
    if (settingsPanel_) {
        if (newer) {
            settingsUi_->btnSettingsDownload->setEnabled(true);
            settingsUi_->btnSettingsCopyLink->setHidden(false);
        }
        settingsUi_->tvVersionInfo->clear();
        settingsUi_->tvVersionInfo->setHtml(html);
    }
    // Runs after the view and buttons are updated, so a callback that opens the sheet shows the
    // finished result. The test is needed because calling an empty std::function throws. When the
    // version is not newer, neither callback runs.
    if (newer && onNewer_) onNewer_();
}

void ZentrovaAbout::reportFailure() {
    // A check started without a failure callback fails silently apart from the log.
    if (onFailed_) onFailed_();
}

// The null sender does two things in openSettings: it picks the editor window as parent and skips
// showBeforeCheck(), so the result stays visible.
void ZentrovaAbout::displayHasNewerVersion() { openSettings(nullptr); }

void ZentrovaAbout::checkForUpdateFailed() {
    if (!settingsPanel_) return;
    settingsUi_->tvVersionInfo->clear();
    // Set as plain text, so nothing in the localized string is read as markup.
    settingsUi_->tvVersionInfo->setPlainText(text(QStringLiteral("IDS_ERROR")));
    settingsUi_->btnSettingsDownload->setEnabled(false);
    settingsUi_->btnSettingsCopyLink->setHidden(true);
}

void ZentrovaAbout::clickedSettingsCheckNow(QObject*) {
    // No callback is passed for a newer version, because onCheckFinished already fills the sheet
    // the user is looking at. Failures need one, since reportFailure() changes no widget itself.
    checkUpdateAndCallback({}, [this] { checkForUpdateFailed(); });
    QSettings settings;
    // Stored right after the check is started, so a check that later fails still counts as the
    // last one. The time comes from clock_, which is UTC unless setClock() replaced it.
    settings.setValue(Key(kCheckUpdateDateKey), now());
    settings.sync();
}

void ZentrovaAbout::clickedSettingsDownload(QObject*) {
    // Empty until a check delivers a link, and again after a failed one.
    if (downloadLink_.isEmpty()) return;
    const QUrl url(downloadLink_);
    if (url.scheme() != QLatin1String("https")) return;  // never kept, checked again
    // openUrl() answers false when the desktop could not open the link; this is logged and the
    // sheet does not change.
    if (!QDesktopServices::openUrl(url)) qWarning().noquote() << "cannot open" << downloadLink_;
}

void ZentrovaAbout::clickedSettingsCopyLink(QObject*) {
    if (downloadLink_.isEmpty()) return;
    QGuiApplication::clipboard()->setText(downloadLink_);
}

// Only logs the click. The page is opened by the link field, because the open handler that calls
// this answers false.
void ZentrovaAbout::clickedToLearnMore(QObject*) { qDebug() << "clickedToLearnMore"; }

// ------------------------------------------------------------------ outlets

#define ABOUT_OUTLET(Type, name) \
    Type* ZentrovaAbout::name() const { return aboutWindow_ ? aboutUi_->name : nullptr; }
// `name` serves as both the method name and the form's member, so a widget renamed in the .ui file
// must be renamed here and in the header too. The dialog is tested first because the form's
// pointers do not outlive it.
#define SETTINGS_OUTLET(Type, name) \
    Type* ZentrovaAbout::name() const { return settingsPanel_ ? settingsUi_->name : nullptr; }

// Each line defines one accessor declared in the header. The type given must be the widget's class
// in the form or a base of it, or the return does not compile.
ABOUT_OUTLET(QLabel, versionName)
ABOUT_OUTLET(QLabel, productName)
ABOUT_OUTLET(QLabel, tfVersionText)
ABOUT_OUTLET(QLabel, tfCopyright)
ABOUT_OUTLET(QLabel, tfPatents)
ABOUT_OUTLET(QLabel, tfRedEyeLicense)
ABOUT_OUTLET(ZVHoverButton, closeButton)
ABOUT_OUTLET(ZVHoverButton, settingsButton)
ABOUT_OUTLET(QLabel, tfToLearnMore)
ABOUT_OUTLET(ZVURLTextField, tfToLearnMoreUrl)
ABOUT_OUTLET(QLabel, tfNeedSupport)
SETTINGS_OUTLET(QCheckBox, settingsUsePrecalcButton)
SETTINGS_OUTLET(QCheckBox, settingsCreateNewLayer)
SETTINGS_OUTLET(QCheckBox, settingsRememberLastSettings)
SETTINGS_OUTLET(QCheckBox, settingsCheckAutomatically)
SETTINGS_OUTLET(QCheckBox, settingsIgnoreNonEmbedded)
SETTINGS_OUTLET(QPushButton, btnSettingsOK)
SETTINGS_OUTLET(QPushButton, btnSettingsCancel)
SETTINGS_OUTLET(QLabel, tfSoftwareUpdates)
SETTINGS_OUTLET(QLabel, tfPresets)
SETTINGS_OUTLET(QPushButton, btnSettingsCheckNow)
SETTINGS_OUTLET(QPushButton, btnSettingsDownload)
SETTINGS_OUTLET(QPushButton, btnSettingsExport)
SETTINGS_OUTLET(QPushButton, btnSettingsImport)
SETTINGS_OUTLET(QPushButton, btnSettingsCopyLink)
SETTINGS_OUTLET(InertTextBrowser, tvVersionInfo)

#undef ABOUT_OUTLET
#undef SETTINGS_OUTLET
