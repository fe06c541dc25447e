// The editor window's controller, the half that needs no window: the file list of
// the stand-alone editor with each file's settings, the accepted file types, the
// JPEG quality handed over by the application, correcting and writing files in
// place, and the usage events with their settings summary.
//
// The window, the preview, navigation and turning are added by the editor window;
// this half is what the application's runs without a window use.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "editor/ProductDefines.h"
#include "platform/CropSettings.h"
#include "engine/Zentrova.h"

class FileCorrector;
class Presets;
class VXTHEngine;
class ZentrovaParams;

class ZentrovaPlugin : public QObject {
    Q_OBJECT
public:
    explicit ZentrovaPlugin(const ProductDefines& product, QObject* parent = nullptr);
    ~ZentrovaPlugin() override;

    const ProductDefines& product() const { return product_; }

    // The preset library (not owned).
    void setPresets(Presets* presets) { presets_ = presets; }
    Presets* presets() const { return presets_; }
    // The writer (not owned). Without one nothing can be written.
    void setFileCorrector(FileCorrector* corrector) { corrector_ = corrector; }
    // Where usage events go (not owned); none: not reported.
    void setUsageEngine(VXTHEngine* usage) { usage_ = usage; }
    VXTHEngine* usageEngine() const { return usage_; }
    // Starts usage reporting: without an engine of its own the controller reports to
    // the process's engine, whose first use starts the client.
    void THStart();
    // Stops usage reporting: the held-back event is discarded and a started client
    // stopped (the process's engine when none was given).
    void THStop();

    // --- The list ---------------------------------------------------------------
    // Replaces the list; each file gets its own copy of the current preset. False,
    // and imageIndex -1, for an empty list. Reports "image_opened" with the count.
    bool setFileList(const QStringList& paths);
    const QStringList& fileList() const { return fileList_; }
    int imageIndex() const { return imageIndex_; }
    // The settings of file i (null outside the list).
    const ZentrovaParams* fileParams(int i) const;
    ZentrovaParams* fileParams(int i);
    // File i's settings become a separate copy of `params` (nothing outside the list).
    void setFileParams(int i, const ZentrovaParams* params);
    // The quarter turn (and crop) of file i (null outside the list).
    CropSettings* fileCropSettings(int i);
    const CropSettings* fileCropSettings(int i) const;
    int fileCount() const { return static_cast<int>(fileList_.size()); }
    void setImageIndex(int index) { imageIndex_ = index; }

    // Adds the paths not yet in the list (exact comparison; repeats among `paths`
    // kept) right after the current file, each with its own copy of the default
    // parameters and no turn; without a list it is setFileList(). Reports
    // "image_opened" with the number added; true when at least one was added.
    bool addFileList(const QStringList& paths);
    // Removes file i from the list, its settings and its crop settings; imageIndex
    // is left to the caller.
    void removeFile(int i);
    // Empties the list; imageIndex -1.
    void removeAllFiles();

    // The six accepted extensions: jpg, jpeg, tif, tiff, png, bmp.
    static QStringList getAllowedFileTypes();
    // Keeps the items whose lower-cased extension is accepted: `names` joined to
    // paths[0] when isFolder, else `paths` as they are. Sets *rejected to 1 for every
    // refused item (never back to 0).
    static QStringList getFilteredPaths(const QStringList& paths, const QStringList& names, bool isFolder,
                                        int* rejected);

    // The quality the application read (0.9 until set); it reaches the writer.
    void setJpegQ(float q) { jpegQ_ = q; }
    float jpegQ() const { return jpegQ_; }

    // --- Writing ---------------------------------------------------------------------
    // Corrects `path` at full size with `params` (null: the current preset) with its
    // master strength applied, turned by `crop` (null: as it is), and writes it over
    // itself at the JPEG quality of setJpegQ. With `displayProgress` the progress
    // display is told how far the run over the whole list is while file `fileNum`
    // (0-based) is written. Reports "image_saved" with the settings on success. False
    // with `error` set otherwise.
    bool processSingleImage(const QString& path, const ZentrovaParams* params, bool displayProgress, int fileNum,
                            const CropSettings* crop, QString* error);
    // The same without progress display and turns (the runs without a window).
    bool processSingleImage(const QString& path, const ZentrovaParams* params, int fileNum, QString* error) {
        return processSingleImage(path, params, false, fileNum, nullptr, error);
    }
    // Where the progress of writing with progress display goes, in percent of the
    // whole list (the window's bar); empty: nowhere.
    using ProgressDisplay = std::function<void(double percent)>;
    void setProgressDisplay(ProgressDisplay display) { progressDisplay_ = std::move(display); }

    struct Failure {
        int number = 0;  // 1-based place in the list
        QString path;
        QString reason;
    };
    // Writes every file of the list with its own settings and turns, in order; a
    // failure is logged and the next file follows. `beforeFile` (may be empty) is
    // called with the file's 0-based place and the count before each file is written.
    // Answers the files not written.
    using FileStep = std::function<void(int index, int count)>;
    std::vector<Failure> doFilter(bool displayProgress = false, const FileStep& beforeFile = {});

    // --- Usage reporting -------------------------------------------------------
    // Sends one event: `value` when valid; otherwise with reportParams the settings
    // summary of `preset`; otherwise no value.
    void reportTallyhawkParams(const ZentrovaParams* preset, const QVariant& value, const QString& event,
                               const QString& shareService, bool reportParams);
    // The summary: share service title or "null", "|", the built-in preset's uid or
    // 10 for any other, "|", then the 23 fields below.
    static QString parameterText(const ZentrovaParams& preset, const QString& shareService);
    // The 23 pipe-separated fields of a record: strength buckets, modes and switches.
    static QString getPipeDelimitedCorrectionString(const ParametersZV* p);
    // "Off" when the value or the switch is 0; else by value / maximum: "1-32" below
    // 0.33, "33-66" below 0.67, "67-99" below 1, else "100".
    static QString getBucketFromValue(float value, int on, float maximum);

    // The text of the Software tag: "<product name> v.<version>".
    QString softwareText() const;

Q_SIGNALS:
    // A new list was set (setFileList) with `count` files.
    void fileListSet(int count);

private:
    ProductDefines product_;
    Presets* presets_ = nullptr;
    FileCorrector* corrector_ = nullptr;
    VXTHEngine* usage_ = nullptr;
    QStringList fileList_;
    std::vector<std::unique_ptr<ZentrovaParams>> fileParams_;
    std::vector<CropSettings> fileCropSettings_;
    int imageIndex_ = 0;
    float jpegQ_ = 0.9f;
    ProgressDisplay progressDisplay_;
};
