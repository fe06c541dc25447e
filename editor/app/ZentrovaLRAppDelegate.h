// The stand-alone application's delegate: the launch protocol (a list file given
// with "-l") and the open requests of a running instance.
//
// Launch: `OrcadaLR -l LIST` reads the list (line 2 a preset name, line 3 "Show" for
// the editor window, line 4 a JPEG quality, lines 5.. one photograph each). Without
// "Show" it corrects every listed photograph with the preset and writes it over
// itself; one progress line per file goes to the output. With "Show" it opens the
// editor window over the photographs (the preset of line 2 current for each), and
// OK writes them. Either way every line that is not a usable photograph is skipped
// with a line that says why.
//
// Open requests (names handed over by a later start):
//   "/-s"                              stop: answer 0 and end the application
//   IMAGE "/-p" "/PRESET" ["/-q" "/Q"] correct IMAGE with PRESET, answer, keep running
//   IMAGE ...                          open the images in the editor window; answer
//                                      when it closes and end the application
// Answers: 0 done, 1 cancelled, 2 failed.
//
// Where the runs refuse (exit code or answer 2, no file touched): a forced preset
// name that no preset has (rather than correcting with a preset nobody asked for); a
// list with no usable photograph; a window run without a window runner (no display);
// any request while the editor window is open (a plain one with an alert; the window
// stays); a plain request whose first name is a PSD document or cannot be read (an
// alert, then the application ends). A file that cannot be corrected is reported and
// the other files go on; the run then ends with 2.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class FileCorrector;
class VXTHEngine;
class ZentrovaController;

// The window side of the runs, given by an application that can show windows.
class EditorWindowRunner {
public:
    virtual ~EditorWindowRunner() = default;
    // Shows the editor window of `controller` (its presets loaded) over `paths` with
    // the JPEG quality, modally, and answers when it closes: 0 OK with every file
    // written, 1 Cancel, 2 OK with files left unwritten; nothing, and no window
    // shown, when no file of the list could be loaded.
    virtual std::optional<int> showEditor(ZentrovaController* controller, const QStringList& paths,
                                          float jpegQuality) = 0;
    // A modal alert with one OK button; returns once dismissed.
    virtual void showAlert(const QString& title, const QString& message) = 0;
};

class ZentrovaLRAppDelegate : public QObject {
    Q_OBJECT
public:
    // One line for the user: progress, a skipped line, a refusal.
    using Output = std::function<void(const QString& line)>;

    // `corrector` writes the files (not owned).
    explicit ZentrovaLRAppDelegate(FileCorrector* corrector, QObject* parent = nullptr);
    ~ZentrovaLRAppDelegate() override;

    // Where the lines go (default: standard output for progress, standard error for
    // problems).
    void setOutput(Output progress, Output problems);
    // The usage engine the runs report to (not owned); default the shared one.
    void setUsageEngine(VXTHEngine* usage) { usage_ = usage; }
    // The window runs (not owned); without one they are refused.
    void setWindowRunner(EditorWindowRunner* runner) { windows_ = runner; }
    // True while a window run (or its alert) is in progress.
    bool windowRunActive() const { return busy_; }

    void applicationWillFinishLaunching();
    // The launch protocol over the process arguments (program name first). Answers the
    // exit code when the run is over, or nothing when the application keeps running
    // and waits for open requests.
    std::optional<int> applicationDidFinishLaunching(const QStringList& args);
    // One open request; answers 0, 1 or 2. When the request ends the application,
    // terminationRequested() holds afterwards with the exit code.
    int openFiles(const QStringList& names);
    // Usage reporting stopped.
    void applicationWillTerminate();

    std::optional<int> terminationRequested() const { return terminate_; }
    // The controller kept across "/-p" requests (null before the first) and the
    // number of images those requests processed.
    ZentrovaController* keptController() const { return controllerId_.get(); }
    int counter() const { return counter_; }

    // Corrects one file without a window with the controller's current preset.
    bool processSingleImage(const QString& path, ZentrovaController* controller, QString* error);

private:
    VXTHEngine* usage();
    std::unique_ptr<ZentrovaController> makeController();
    // Loads the presets; with a forced name, false (and `error`) when no preset has it.
    bool loadPresets(ZentrovaController* controller, const QString& forcedPreset, QString* error);
    int headlessRun(const QString& forcedPreset, float jpegQuality, const QStringList& paths);
    int processRequest(const QString& image, const QString& forcedPreset, float jpegQuality);
    int interactiveRun(const QString& forcedPreset, float jpegQuality, const QStringList& paths);
    int plainRequest(const QStringList& names, float jpegQuality);
    // The editor window over `paths` with `controller`; the cannot-load alert when no
    // file loads. Answers 0, 1 or 2.
    int windowRun(ZentrovaController* controller, const QStringList& paths, float jpegQuality);
    // An alert titled with the product name; its message also goes to the problems.
    void alert(const QString& message);
    QString text(const char* key) const;
    QString productName() const;

    FileCorrector* corrector_;
    VXTHEngine* usage_ = nullptr;
    Output progress_, problems_;
    std::unique_ptr<ZentrovaController> controllerId_;
    int counter_ = 0;
    std::optional<int> terminate_;
    EditorWindowRunner* windows_ = nullptr;
    bool busy_ = false;
};
