// The editor window: the window half of the window controller. The controller is
// split into its headless half (ZentrovaPlugin: the file list, writing, usage
// events) and this window half, so that the application's runs without a window
// link no widgets.
//
// The window owns every widget it shows, built in code: the preview area (Preview,
// Navigator, the three pane-geometry models, the zoom slider, the view buttons, the
// title and zoom labels), the presets panel (PresetsPanel, its pages and sheets),
// the tweaks panel built from the rows table (one row widget per adjustment row,
// its controls named and tagged as the table says and bound to the selected
// preset), the master-strength group, the two tabs, the OK / Cancel / help /
// tutorials / about buttons and the processing text.
//
// Bindings: a control pushes its value into the selected preset through the
// preset's property of the row's model key; the preset's keyChanged() brings every
// control of that key up to date. A new selection rebinds all controls.
//
// The modal run: showWindow() prepares the window and runs QDialog::exec();
// orderOut() ends it with 1 (OK) or 0 (Cancel), writing the panel and preview
// defaults; the window manager's close and Escape end it with 0; the close writes
// no defaults.
//
// The keyboard: keyPressEvent() handles Ctrl+O (open), Ctrl+P (print) and Escape
// first, then asks KeyboardMap; the map's Return row acts (no button is a default
// button). A number field being edited keeps the characters it types.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <functional>

#include <memory>
#include <vector>

#include "editor/KeyboardMap.h"
#include "editor/PrintLayout.h"
#include "editor/PreviewHost.h"
#include "editor/PreviewModels.h"
#include "editor/PreviewRects.h"
#include "editor/ProductDefines.h"
#include "editor/StringTable.h"
#include "editor/ZentrovaParams.h"
#include "editor/ZentrovaPlugin.h"
#include "platform/Bitmap.h"
#include "platform/CropSettings.h"

class MySlider;
class Navigator;
class NoisePopUpBinding;
class NoisePresetsController;
class PrecalcParams;
class Presets;
class PresetsController;
class PresetsMenuButton;
class PresetsPanel;
class Preview;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QProgressBar;
class QPushButton;
class QSettings;
class QSlider;
class QVBoxLayout;
class ZVHoverButton;
class ZentrovaController;
class ZentrovaParams;
class ZentrovaPlugin;
struct AdjustmentRow;
struct RowControl;
struct ZentrovaImageTransfer;

class ZentrovaPluginWindow : public QDialog, public PreviewHost {
    Q_OBJECT
public:
    // The user-defaults keys.
    static constexpr const char* kPanelStateKey = "Zentrova_control_panel_state";
    static constexpr const char* kPreviewTypeKey = "Zentrova_preview_type";
    // Seconds of the panel fade.
    static constexpr int kFadeMs = 500;

    // Builds the window over the objects of `controller` (borrowed; it outlives the
    // window) and sets it up (awakeFromNib).
    explicit ZentrovaPluginWindow(ZentrovaController* controller, QWidget* parent = nullptr);
    // The editor controller's window: built over its objects and handed to it to own
    // (attachWindow), with the About controller and the controller's widget actions
    // over it (attachAboutController, attachWidgetActions); answers the window, which
    // lives as long as the controller.
    static ZentrovaPluginWindow* createFor(ZentrovaController* controller);
    ~ZentrovaPluginWindow() override;

    const ProductDefines& product() const { return m_product; }
    ZentrovaPlugin* plugin() const { return m_plugin; }
    Presets* presets() const { return m_presets; }

    // --- Image hand-over (before showWindow) --------------------------------------
    // Inside a filter host, before any image: the host's record (borrowed for the
    // run, null for none) goes to the noise presets, which hand it to the engine;
    // setOriginalImage gives it to the engine once more and to the preview's runs.
    void setFilterRecord(void* record);
    void* filterRecord() const { return m_filterRecord; }
    void setZVIT(const ZentrovaImageTransfer* transfer);
    void setPrecalcParams(PrecalcParams* cache);
    // The same bitmap (same pixels object) twice installs and corrects once.
    void setOriginalImage(std::shared_ptr<const Bitmap> bitmap);
    std::shared_ptr<const Bitmap> originalImage() const { return m_originalImage; }
    void setOriginalImageFull(const Bitmap& bitmap);
    // The shot's facts for the noise presets (stand-alone build).
    void setShotFacts(int iso, const QString& cameraModel);

    // --- The modal run ---------------------------------------------------------------
    // Returns the code of the run.
    int showWindow();
    // OK when `sender` is the OK button, Cancel otherwise.
    void orderOut(QObject* sender);
    bool wasCancelled() const { return m_cancelled; }
    // The files OK could not write, in list order (empty after Cancel or when every
    // file was written).
    const std::vector<ZentrovaPlugin::Failure>& writeFailures() const { return m_writeFailures; }
    void setInitialViewState();
    // The automatic update check, once per showing (showWindow runs it): when
    // "Zentrova_check_automatically" is "1" and more than a day has passed since
    // "Zentrova_checkupdate_date" (absent: 1970-01-01 UTC) by the About controller's
    // clock, the check starts through the About controller of `controller` — a newer
    // version opens the settings sheet, a failure shows nothing — and its start is
    // stored as the date.
    void autoCheckUpdate(ZentrovaController* controller);

    // --- Preview models ----------------------------------------------------------
    void setPreviewModel(PreviewRects* model);
    void calcMinZoom();
    void windowDidResize();
    void startObserving();
    void stopObserving();

    // --- Controls ------------------------------------------------------------------
    void selectPreviewSingle();
    void selectPreviewDual();
    void selectPreviewSplit();
    void toggleHorVer();
    void updatePreviewState();
    void uberChanged(QObject* sender);
    void enableTint();
    void removeFocusFromTextField(QObject* sender);
    void clickedTabPresets();
    void clickedTabTweaks();
    void showTweaksInternal();
    void placeUberOnTweaks(bool onTweaks);
    void showPanel(QWidget* panel);
    void showHelp();
    void showTutorials();
    // The about button: the About/Help chooser of the controller's widget actions.
    void clickedAboutHelp();
    void SwitchPresetButtons(bool forward);
    void switchPresetButtonsToPage(int page);
    void addPresetButtonsToolTips();
    // The zoom (1 = fit) clamped to the slider's range, given to preview and navigator.
    void applyZoom(float zoom);

    // --- State ---------------------------------------------------------------------
    int previewType() const { return m_previewType; }
    int splitterOrientation() const { return m_splitterOrientation; }
    int controlStatePresets() const { return m_bControlStatePresets; }
    bool isCropView() const { return m_bIsCropView; }
    PreviewRects* currentModel() const;
    // The selected preset the controls are bound to.
    ZentrovaParams* boundPreset() const { return m_bound; }

    // --- Outlets --------------------------------------------------------------------
    Preview* preview() const { return m_preview; }
    Navigator* navigator() const { return m_navigator; }
    PreviewRects* originalRects() { return &m_models->original(); }
    VerticalRects* verticalRects() { return &m_models->vertical(); }
    HorizontalRects* horizontalRects() { return &m_models->horizontal(); }
    QSlider* previewSlider() const;
    QWidget* viewPresets() const { return m_viewPresets; }
    QWidget* viewTweaks() const { return m_viewTweaks; }
    PresetsPanel* presetsPanel() const { return m_presetsPanel; }
    QWidget* groupUber() const { return m_groupUber; }
    MySlider* uberSlider() const { return m_uberSlider; }
    QPushButton* btnTabPresets() const { return m_btnTabPresets; }
    QPushButton* btnTabTweaks() const { return m_btnTabTweaks; }
    ZVHoverButton* okButton() const { return m_okButton; }
    ZVHoverButton* cancelButton() const { return m_cancelButton; }
    PresetsMenuButton* presetsMenuButton() const { return m_presetsMenu; }
    QLabel* processingText() const { return m_processingText; }
    QLabel* noiseStatus() const { return m_noiseStatus; }
    // The widget of that outlet name, or null.
    template <class W = QWidget>
    W* outlet(const char* name) const {
        return findChild<W*>(QString::fromLatin1(name));
    }

    // --- Files (stand-alone editor) -------------------------------------------------
    // The folder of the file last chosen in the open dialog.
    static constexpr const char* kOpenFolderKey = "Zentrova_open_folder_path";
    // Adds the paths not yet in the list after the current file (see ZentrovaPlugin).
    bool addFileList(const QStringList& paths);
    // Adds paths and moves to the first added one.
    void addFiles(const QStringList& paths);
    // The open dialog: window-modal, several existing files of the accepted types.
    void clickedOpenFile();
    // What the open dialog asks: the folder it starts in and the name filter; answers
    // the chosen paths (empty: cancelled). Tests replace it.
    using FileChooser = std::function<QStringList(const QString& startFolder, const QString& filter)>;
    void setFileChooser(FileChooser chooser) { m_chooseFiles = std::move(chooser); }
    // The dialog's name filter: each accepted extension in lower and upper case.
    static QString openFileFilter();
    // The folder the open dialog starts in.
    static QString openFolder();
    // Loads file `index` into the window (the list is not changed); false outside
    // the list or when the file cannot be read, with the reason in *error.
    bool loadImageFromList(int index, QString* error = nullptr);
    void toFirst();
    void toLast();
    void updateNavButtons();
    // Closes the current file, or all of them.
    void closeFile(bool all);
    void clickedCopy();
    void clickedPaste();
    void clickedPasteAll();
    void clickedRotateL();
    void clickedRotateR();
    // The current file's crop settings; with no current file the defaults.
    CropSettings getCropSettings() const;
    // Gives the three preview geometries the turn of the file on show (the one being
    // loaded, else the current one), bounds the view again in the turned frame and
    // redraws the preview and the navigator.
    void showCurrentTurn();
    bool showPreview() const;
    bool showFileControls() const;
    bool hidePlaceholder() const;
    bool isMultiFile() const;
    void setShowFileControls(bool show);
    void updatePreviewSlider();
    // The facts of the current file as read and analysed.
    int iso() const { return m_ISO; }
    const QString& cameraModel() const { return m_cameraModel; }
    // The files dropped because they could not be read: "name: reason", oldest first.
    const QStringList& droppedFiles() const { return m_dropped; }
    QLabel* fileNameText() const { return m_fileNameText; }
    QLabel* droppedText() const { return m_droppedText; }
    QLabel* selectImageFromText() const { return m_selectImageFromText; }
    QAbstractButton* toFirstButton() const;
    QAbstractButton* toPrevButton() const;
    QAbstractButton* toNextButton() const;
    QAbstractButton* toLastButton() const;

    // --- PreviewHost -----------------------------------------------------------------
    void zoomRelative(float factor, bool stepIn) override;
    QString stringFromStringTableID(const QString& key) const override;
    // The navigation buttons' next and previous file (the preview's swipes too).
    void toNext() override;
    void toPrev() override;
    std::unique_ptr<Bitmap> createCropRotatedBitmapImageRepWithCurrentSettings(const Bitmap& source) override;
    void updatePresetButtons(ZentrovaParams* current) override;

    // Where help and tutorials are opened (tests replace it); false when refused.
    using UrlOpener = std::function<bool(const QUrl&)>;
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    // --- Printing (stand-alone editor) ----------------------------------------------
    // Ctrl+P: the current file, corrected with its settings and cropped and turned
    // with its crop settings, through the preview's print dialog with its options
    // page; the end of the operation goes to printOperationDidRun(). Nothing happens
    // without a current file. Answers whether a page was printed.
    bool printCurrentImage();
    // The window has no print button of its own: printing is Ctrl+P's.
    void clickedPrint() {}
    // The end of a print operation of the window, printed or not: the preview frees
    // its print images and "image_print" is reported with the current preset.
    void printOperationDidRun(bool success);
    // The print dialog: on acceptance it has set up the printer and the options and
    // answers true. Tests replace it; by default it is the preview's dialog.
    using PrintDialog = std::function<bool(QPrinter& printer, PrintOptions& options)>;
    void setPrintDialog(PrintDialog dialog) { m_printDialog = std::move(dialog); }
    // The options of the last print (the dialog starts with them).
    const PrintOptions& printOptions() const { return m_printOptions; }
    // --- The application's hand-over ----------------------------------------------
    // After the list was set: loads its first file, dropping (with the line under
    // the file name, as stepping does) every file at its head that cannot be read,
    // until one loads. The loaded file becomes the current one; false, with an
    // empty list, when none could be loaded.
    bool loadFirstReadableFile();

    // --- Writing every file (OK in the stand-alone build) ---------------------------
    // Writes every file of the list with its own settings and turns, the window
    // showing the file's name, the counter and the bar `progress`, repainted at once
    // (no event is handled meanwhile, so the window takes no input). Fills
    // writeFailures().
    void doFilter();
    // The stand-alone build (OrcadaLR): OK writes the files of the list.
    bool isStandAloneBuild() const;
    QProgressBar* progressBar() const { return m_progress; }
    // The message after OK naming every file not written, and every file dropped
    // because it could not be read, with the reason; empty when there is none.
    QString writeFailureMessage() const;
    // How the message after OK is shown (tests replace it); the default is a modal
    // warning box over the window.
    using MessageAlert = std::function<void(QWidget* parent, const QString& message)>;
    void setWriteFailureAlert(MessageAlert alert) { m_writeFailureAlert = std::move(alert); }
    // Called at each step of doFilter, once the window shows it (the window tools
    // take pictures from it): the file's 0-based place, the count, and whether the
    // step is the file's start (false: progress within it).
    using FilterStepObserver = std::function<void(int index, int count, bool start)>;
    void setFilterStepObserver(FilterStepObserver observer) { m_filterStep = std::move(observer); }

    // A key the host's event monitor hands over (the zoom keys of the bundle build):
    // acted on as the window's own key handler would.
    void handleZoomKey(QKeyEvent* event) { handleKey(event); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    QWidget* buildPreviewArea();
    QWidget* buildSidePanel();
    QWidget* buildFileBar(QWidget* parent);
    // Drops file i after a failed load and tells the user.
    void dropFile(int i, const QString& reason);
    // The counter for the current file, or "IDS_NO_FILES".
    void refreshCounter();
    // No candidate loaded: the current file's settings are shown again, its number updated.
    void stayOnCurrent();
    // Selects a file's settings in the presets controller (its preset by name) and
    // makes the selected preset hold the file's own values, which differ when that
    // preset was changed while another file was shown.
    void selectFileSettings(const ZentrovaParams& settings, QObject* observer);
    QWidget* buildRowWidget(const AdjustmentRow& row, QWidget* parent);
    QWidget* buildControl(const AdjustmentRow& row, const RowControl& c, QWidget* parent);
    void awakeFromNib();
    // The preview image's size (empty before one is handed over).
    SizeD imageSize() const;
    void setImageButtonImages();
    void customizeLayout();
    // The turn of the file on show (the one being loaded, else the current one) for
    // the three preview geometries.
    void giveTurnToModels();
    void setViewButtons(int type);
    void syncSlider();

    // Bindings
    void rebind();
    void refreshKey(const QString& key);
    void refreshAll();
    void pushValue(const char* key, int value);
    void numberEdited(QLineEdit* field, const AdjustmentRow& row, const char* key);

    bool handleKey(QKeyEvent* event);
    void endRun(int code, bool writeDefaults);
    void writeDefaults();

    ZentrovaController* m_controller;
    ZentrovaPlugin* m_plugin;
    Presets* m_presets;
    PresetsController* m_list;
    NoisePresetsController* m_noise;
    void* m_filterRecord = nullptr;
    ProductDefines m_product;
    StringTable m_strings;
    StringTable m_localizable;

    // State
    SizeD m_originalSize;
    std::shared_ptr<const Bitmap> m_originalImage;
    PrecalcParams* m_precalcPrams = nullptr;
    bool m_cancelled = false;
    std::vector<ZentrovaPlugin::Failure> m_writeFailures;
    int m_previewType = 0;
    int m_splitterOrientation = 1;
    int m_bControlStatePresets = 1;
    bool m_bIsCropView = false;
    bool m_running = false;
    QRect m_rectUberOnPresets;
    // The file loadImageFromList is loading (-1 outside it): while it loads, its
    // turn is the one the preview shows.
    int m_loadingIndex = -1;
    // The current file as loaded by loadImageFromList.
    std::unique_ptr<PrecalcParams> m_ownedCache;
    int m_ISO = -1;
    QString m_cameraModel;
    int m_orientation = 1;
    bool m_bFlashNotFired = true;
    std::unique_ptr<ZentrovaParams> m_copiedParams;
    QStringList m_dropped;
    FileChooser m_chooseFiles;
    QLabel* m_fileNameText = nullptr;
    QLabel* m_droppedText = nullptr;
    QLabel* m_selectImageFromText = nullptr;
    QWidget* m_fileBar = nullptr;
    BeforeAfterToggle m_beforeAfter;
    UrlOpener m_openUrl;

    // Outlets
    Preview* m_preview = nullptr;
    Navigator* m_navigator = nullptr;
    std::unique_ptr<PreviewModels> m_models;
    MySlider* m_previewSlider = nullptr;
    QLabel* m_topTitle = nullptr;
    QLabel* m_zoomLabel = nullptr;
    QPushButton* m_btnSingleView = nullptr;
    QPushButton* m_btnDualView = nullptr;
    QPushButton* m_btnSplitView = nullptr;
    QPushButton* m_btnToggleHorVer = nullptr;
    QPushButton* m_btnTabPresets = nullptr;
    QPushButton* m_btnTabTweaks = nullptr;
    QWidget* m_viewPresets = nullptr;
    QWidget* m_viewTweaks = nullptr;
    QWidget* m_tweaksContent = nullptr;
    QVBoxLayout* m_tweaksLayout = nullptr;
    PresetsPanel* m_presetsPanel = nullptr;
    QWidget* m_groupUber = nullptr;
    MySlider* m_uberSlider = nullptr;
    PresetsMenuButton* m_presetsMenu = nullptr;
    NoisePopUpBinding* m_noiseBinding = nullptr;
    ZVHoverButton* m_okButton = nullptr;
    ZVHoverButton* m_cancelButton = nullptr;
    ZVHoverButton* m_helpButton = nullptr;
    ZVHoverButton* m_tutorialsButton = nullptr;
    ZVHoverButton* m_aboutButton = nullptr;
    QLabel* m_processingText = nullptr;
    QLabel* m_noiseStatus = nullptr;

    // The controls bound to model keys.
    struct Bound {
        QPointer<QWidget> widget;
        const AdjustmentRow* row;
        const RowControl* control;
    };
    std::vector<Bound> m_bindings;
    QPointer<ZentrovaParams> m_bound;
    QMetaObject::Connection m_boundConnection;
    bool m_refreshing = false;

    // Printing: the printer and the options stay for the next print of the session.
    std::unique_ptr<QPrinter> m_printer;
    PrintOptions m_printOptions;
    PrintDialog m_printDialog;
    // Writing every file.
    void updateOkButtonImages();
    void showWriteFailures();
    QProgressBar* m_progress = nullptr;
    bool m_okSaveAll = false;
    bool m_filtering = false;
    int m_filterIndex = 0;
    MessageAlert m_writeFailureAlert;
    FilterStepObserver m_filterStep;
};
