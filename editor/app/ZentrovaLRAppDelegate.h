// The stand-alone application's delegate: the launch protocol (a list file given
// with "-l") and the open requests of a running instance, in their runs without a
// window.
//
// Launch: `OrcadaLR -l LIST` reads the list (line 2 a preset name, line 3 "Show" for
// the editor window, line 4 a JPEG quality, lines 5.. one photograph each), corrects
// every listed photograph with the preset and writes it over itself. One progress
// line per file goes to the output; every line that is not a usable photograph is
// skipped with a line that says why.
//
// Open requests (names handed over by a later start):
//   "/-s"                              stop: answer 0 and end the application
//   IMAGE "/-p" "/PRESET" ["/-q" "/Q"] correct IMAGE with PRESET, answer, keep running
//   IMAGE ...                          open the images in the editor window
// Answers: 0 done, 1 cancelled, 2 failed.
//
// Where the runs refuse (exit code or answer 2, no file touched): a "Show" list or a
// plain request, since this build has no editor window; a forced preset name that no
// preset has (rather than correcting with a preset nobody asked for); a list with no
// usable photograph. A file that cannot be corrected is reported and the other files
// go on; the run then ends with 2.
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

    FileCorrector* corrector_;
    VXTHEngine* usage_ = nullptr;
    Output progress_, problems_;
    std::unique_ptr<ZentrovaController> controllerId_;
    int counter_ = 0;
    std::optional<int> terminate_;
};
