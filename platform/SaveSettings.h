// The output options of the editor: where corrected files go (next to the source or
// into a remembered folder, optionally into a sub-folder), how they are named, what
// happens when the name is taken, the output type, scaling down and the JPEG quality.
//
// The values live in "SaveSettings.xml" under the generic data location
// (QStandardPaths::GenericDataLocation + "/Kestrelon/Zentrova Shared/"), one file for
// every edition and every running copy of the editor; the last writer wins. The file
// is read when the object is made (through toDefault) and written only by save().
//
// Values read from the file are kept as they are (saving writes them back unchanged);
// the sub-folder name and the prefix are checked where they enter an output path, and
// a value that would leave the output folder (path separators, ".", "..", NUL and
// other control characters, or a name that is blank) makes the path unusable with a
// message instead.
//
// Not thread-safe: one object is used from one thread at a time.
#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cstdint>

// The output path of one file, with the reservation that keeps a second writer off it.
struct ReservedOutPath {
    // The path to write; null when nothing is to be written (see `message`).
    QString path;
    // True when this call created an empty placeholder file at `path` with an exclusive
    // open (O_CREAT | O_EXCL | O_NOFOLLOW). The writer replaces it with the finished file
    // (an atomic rename over it), or removes it on failure with discardReservation().
    // False when `path` is an existing file to overwrite (overwrite mode 0).
    bool created = false;
    // Why `path` is null: a refused sub-folder or prefix, a missing remembered location,
    // a folder that cannot be made, the file exists in skip mode, numbering exhausted, or
    // the system's reason an exclusive create failed. Empty when `path` is set.
    QString message;
};

class SaveSettings {
public:
    // init: the defaults, then the file (toDefault).
    SaveSettings();
    // The same with the settings file at `dataFilePath` instead of the standard one
    // (an empty text means the standard one).
    explicit SaveSettings(const QString& dataFilePath);

    // Sets every default of the model (clears the folder of saveLocation() in mode 0 and
    // the fixed JPEG quality), then load().
    void toDefault();

    // Full path of "SaveSettings.xml"; creates its folder with missing parents when it
    // does not exist, ignoring failure.
    QString pathForDataFile() const;

    // Reads the file over the current values. A missing, unreadable, oversized (above
    // kMaxFileBytes) or not well-formed file changes nothing and returns false, with the
    // reason in `why` when given. Returns true when the document was read.
    bool load(QString* why = nullptr);
    // The same rules over the bytes of a document (what load() does after reading the file).
    bool loadFromData(const QByteArray& data, QString* why = nullptr);

    // Writes the file pretty-printed and atomically (a temporary file in the same folder,
    // renamed over the old one). On failure logs "Could not write document out..." with the
    // reason, keeps the old file whole and every value in memory, and returns false (reason
    // in `why` when given). A string value that XML cannot hold (NUL and other control
    // characters except tab, line feed and carriage return) is such a failure.
    bool save(QString* why = nullptr) const;
    // The document save() writes.
    QByteArray toXml() const;

    // Remembered output folders, first = the one iWhereMode 1 uses. Stored one element per
    // folder, so a folder containing ":" stays whole.
    QStringList getSavedLocations() const;
    // Replaces them; an empty first entry is dropped (as the ":"-joined form always did).
    void setSavedLocations(const QStringList& locations);

    // iWhereMode != 0: the first remembered location, null when there is none;
    // iWhereMode 0: the folder given to setSaveLocation (null when none).
    QString saveLocation() const;
    // Replaces the folder used in mode 0 (a null text clears it). Not stored in the file.
    void setSaveLocation(const QString& folder);

    // Copies the eleven stored values of `other`; the mode-0 folder and the fixed JPEG
    // quality of this object stay.
    void makeEqualTo(const SaveSettings& other);

    // Example output file name for the options panel: "<name>_Quenta.<ext>",
    // "<prefix>_001.<ext>" or "<name><prefix>.<ext>" by iNameTemplate, the empty text for
    // any other template. <ext> is "jpg" with iFileType 1, else the source's extension;
    // without an extension there is no dot.
    QString getExampleString(const QString& sourcePath) const;

    // Output path of one file (the number `counter` feeds template 1): the folder (the
    // source's, or the first remembered location with iWhereMode 1), the sub-folder
    // (created when missing), the templated name and extension; when a file (or any entry,
    // a dangling link included) exists there: mode 2 gives null, mode 1 the first free
    // "<name> [001]" .. "<name> [9999]", null when none is free, other modes the existing
    // path. Null with `message` (when given) whenever no file is to be written.
    // This only looks: two writers may be given the same free name. Writers use
    // reserveOutPath().
    QString getOutPath(const QString& sourcePath, int32_t counter, QString* message = nullptr) const;

    // The same choice made safely for writing: a free name is taken by creating an empty
    // file there with an exclusive open that never follows a link, so two runs never pick
    // the same name; a name found taken at that moment moves on by the overwrite mode.
    ReservedOutPath reserveOutPath(const QString& sourcePath, int32_t counter) const;
    // Removes the placeholder of `reserved` after a failed write: only when this call made
    // it, it is still a regular empty file, and not a link. Returns true when removed.
    static bool discardReservation(const ReservedOutPath& reserved);

    // Why the sub-folder name or the prefix cannot enter an output path now, empty when
    // it can (the sub-folder is only checked while bSubfolder is set and its name is not
    // empty; the prefix while a template that uses it is chosen).
    QString subfolderProblem() const;
    QString prefixProblem() const;

    // Output size in whole pixels for a w x h image (bResize, iResizeMode: pixel budgets
    // for modes up to 3, a longest side for modes 4 and above). Sides are truncated toward
    // zero; a size with a side that is not a positive finite number is not scaled (a side
    // that is not finite gives 0).
    QSizeF getScaledSize(QSizeF size) const;

    // Quality for JPEG output, 0.1 .. 1.0: the fixed quality when set, else 0.85 for resize
    // mode 4, 0.80 for mode 5 and 0.93 otherwise (0.93 without bResize).
    float getJPEGQuality() const;
    // 0.1 <= q <= 1.0 fixes the quality to q; any other value (NaN too) removes it.
    void setJPEGQuality(float q);
    bool hasFixedJPEGQuality() const { return bFixedJpegQuality_; }

    // The eleven stored values.
    int32_t iWhereMode() const { return iWhereMode_; }
    void setIWhereMode(int32_t v) { iWhereMode_ = v; }
    bool bSubfolder() const { return bSubfolder_; }
    void setBSubfolder(bool v) { bSubfolder_ = v; }
    QString sSubfolder() const { return sSubfolder_; }
    void setSSubfolder(const QString& v) { sSubfolder_ = v; }
    int32_t iNameTemplate() const { return iNameTemplate_; }
    void setINameTemplate(int32_t v) { iNameTemplate_ = v; }
    int32_t iOverwriteMode() const { return iOverwriteMode_; }
    void setIOverwriteMode(int32_t v) { iOverwriteMode_ = v; }
    QString sPrefix() const { return sPrefix_; }
    void setSPrefix(const QString& v) { sPrefix_ = v; }
    int32_t iFileType() const { return iFileType_; }
    void setIFileType(int32_t v) { iFileType_ = v; }
    bool bResize() const { return bResize_; }
    void setBResize(bool v) { bResize_ = v; }
    int32_t iResizeMode() const { return iResizeMode_; }
    void setIResizeMode(int32_t v) { iResizeMode_ = v; }
    bool bShowDialog() const { return bShowDialog_; }
    void setBShowDialog(bool v) { bShowDialog_ = v; }
    // The remembered locations as one text joined by ":" (the old stored form; a location
    // that holds ":" cannot be told apart here: use getSavedLocations).
    QString sLastLocations() const;
    // Splits `v` at ":" (an empty first part is dropped, empty middle parts stay).
    void setSLastLocations(const QString& v);

    // Largest settings file load() reads.
    static constexpr qint64 kMaxFileBytes = 1 << 20;

private:
    enum class Probe { Look, Reserve };
    ReservedOutPath outPath(const QString& sourcePath, int32_t counter, Probe probe) const;

    QString dataFilePath_;  // empty: the standard location

    int32_t iWhereMode_ = 0;
    bool bSubfolder_ = false;
    QString sSubfolder_;
    int32_t iNameTemplate_ = 0;
    int32_t iOverwriteMode_ = 0;
    QString sPrefix_;
    int32_t iFileType_ = 0;
    bool bResize_ = false;
    int32_t iResizeMode_ = 0;
    bool bShowDialog_ = true;
    QStringList locations_;

    QString selfFolder_;
    bool bFixedJpegQuality_ = false;
    float fJpegQuality_ = 0.0f;
};
