/*
 * Keeps a list of image files with separate correction settings and crop for each, and has those
 * files corrected in place. Index i means the same file in fileList_, fileParams_ and
 * fileCropSettings_, so whatever adds or removes a file must change all three together. doFilter()
 * walks the list and hands each file to processSingleImage(), which bakes the master strength into
 * a temporary record and passes that to the corrector. Usage events go through
 * reportTallyhawkParams() and are dropped while no usage engine is set. The preset library,
 * corrector and usage engine are borrowed pointers and must outlive their use here.
 */
#include "editor/ZentrovaPlugin.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "editor/FileCorrector.h"
#include "editor/Presets.h"
#include "editor/VXTHEngine.h"
#include "editor/ZentrovaParams.h"

#ifndef ORCADA_VERSION
// Fallback for builds that define no version. A definition from the build must be a string
// literal, because softwareText() passes it to QStringLiteral.
#define ORCADA_VERSION "0"
#endif

ZentrovaPlugin::ZentrovaPlugin(const ProductDefines& product, QObject* parent)
    : QObject(parent), product_(product) {}

// Defined here, where ZentrovaParams is a complete type; the header only forward-declares it, and
// the unique_ptrs in fileParams_ need the full type to delete their objects.
ZentrovaPlugin::~ZentrovaPlugin() = default;

// An empty list clears the settings too, but emits no signal and reports no event.
bool ZentrovaPlugin::setFileList(const QStringList& paths) {
    fileList_ = paths;
    fileParams_.clear();
    fileCropSettings_.assign(static_cast<size_t>(paths.size()), CropSettings(0));
    if (paths.isEmpty()) {
        imageIndex_ = -1;
        return false;
    }
    ZentrovaParams* current = presets_ ? presets_->current() : nullptr;
    // Without a library or a current preset, copyOf(nullptr) yields default settings, so no entry
    // is ever null.
    for (qsizetype i = 0; i < paths.size(); ++i) fileParams_.push_back(ZentrovaParams::copyOf(current));
    Q_EMIT fileListSet(static_cast<int>(paths.size()));
    reportTallyhawkParams(nullptr, QVariant(static_cast<int>(paths.size())), QStringLiteral("image_opened"), QString(),
                          false);
    return true;
}

const ZentrovaParams* ZentrovaPlugin::fileParams(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= fileParams_.size()) return nullptr;
    return fileParams_[static_cast<size_t>(i)].get();
}

ZentrovaParams* ZentrovaPlugin::fileParams(int i) {
    if (i < 0 || static_cast<size_t>(i) >= fileParams_.size()) return nullptr;
    return fileParams_[static_cast<size_t>(i)].get();
}

// copyOf() finishes before the old object is released, so passing the file's own settings works.
// Pointers obtained earlier from fileParams(i) dangle afterwards.
void ZentrovaPlugin::setFileParams(int i, const ZentrovaParams* params) {
    if (i < 0 || static_cast<size_t>(i) >= fileParams_.size() || !params) return;
    fileParams_[static_cast<size_t>(i)] = ZentrovaParams::copyOf(params);
}

// The pointer leads into the vector's storage: setting, adding to or removing from the list can
// invalidate it, so fetch it again after such a change.
CropSettings* ZentrovaPlugin::fileCropSettings(int i) {
    if (i < 0 || static_cast<size_t>(i) >= fileCropSettings_.size()) return nullptr;
    return &fileCropSettings_[static_cast<size_t>(i)];
}

const CropSettings* ZentrovaPlugin::fileCropSettings(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= fileCropSettings_.size()) return nullptr;
    return &fileCropSettings_[static_cast<size_t>(i)];
}

// Unlike setFileList(), adding to an existing list does not emit fileListSet.
bool ZentrovaPlugin::addFileList(const QStringList& paths) {
    if (fileList_.isEmpty()) return setFileList(paths);
    QStringList added;
    for (const QString& p : paths)
        if (!fileList_.contains(p)) added.append(p);
    if (added.isEmpty()) return false;
    // With image 1 of 4 current, two new files land at 2 and 3 and the old 2 and 3 move to 4 and
    // 5. A negative index inserts at the front, and the min() keeps a too large index from
    // pointing past the end.
    const int at = imageIndex_ < 0 ? 0 : std::min(imageIndex_ + 1, fileCount());
    ZentrovaParams* defaults = presets_ ? presets_->defaultParams() : nullptr;
    for (qsizetype k = 0; k < added.size(); ++k) {
        const int pos = at + static_cast<int>(k);
        fileList_.insert(pos, added[k]);
        fileParams_.insert(fileParams_.begin() + pos, ZentrovaParams::copyOf(defaults));
        fileCropSettings_.insert(fileCropSettings_.begin() + pos, CropSettings(0));
    }
    reportTallyhawkParams(nullptr, QVariant(static_cast<int>(added.size())), QStringLiteral("image_opened"), QString(),
                          false);
    return true;
}

void ZentrovaPlugin::removeFile(int i) {
    if (i < 0 || i >= fileCount()) return;
    fileList_.removeAt(i);
    fileParams_.erase(fileParams_.begin() + i);
    fileCropSettings_.erase(fileCropSettings_.begin() + i);
}

void ZentrovaPlugin::removeAllFiles() {
    fileList_.clear();
    fileParams_.clear();
    fileCropSettings_.clear();
    imageIndex_ = -1;
}

QStringList ZentrovaPlugin::getAllowedFileTypes() {
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tif"),
            QStringLiteral("tiff"), QStringLiteral("png"), QStringLiteral("bmp")};
}

QStringList ZentrovaPlugin::getFilteredPaths(const QStringList& paths, const QStringList& names, bool isFolder,
                                             int* rejected) {
    const QStringList allowed = getAllowedFileTypes();
    QStringList kept;
    const QStringList& items = isFolder ? names : paths;
    for (const QString& item : items) {
        // The path extension: what follows the last '.' of the last component.
        const QString last = item.section(QLatin1Char('/'), -1);
        // A leading dot does not start an extension: ".jpg" has none and is refused, while "a.JPG"
        // gives "jpg". A path ending in '/' has an empty last component and is refused as well.
        const int dot = last.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot > 0 ? last.mid(dot + 1).toLower() : QString();
        if (allowed.contains(ext)) {
            kept.append(isFolder && !paths.isEmpty() ? QDir(paths[0]).filePath(item) : item);
        } else if (rejected) {
            *rejected = 1;
        }
    }
    return kept;
}

QString ZentrovaPlugin::softwareText() const {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the product name
    // would stay as it is.
    return QStringLiteral("%1 v.%2").arg(product_.PRODUCTNAME, QStringLiteral(ORCADA_VERSION));
}

bool ZentrovaPlugin::processSingleImage(const QString& path, const ZentrovaParams* params, bool displayProgress,
                                        int fileNum, const CropSettings* crop, QString* error) {
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("no output path");
        return false;
    }
    const ZentrovaParams* given = params ? params : (presets_ ? presets_->current() : nullptr);
    if (!given) {
        if (error) *error = QStringLiteral("no preset to correct with");
        return false;
    }
    if (!corrector_) {
        if (error) *error = QStringLiteral("no writer");
        return false;
    }
    ParametersZV applied;
    // The acting strength is the record's iUber less 100, not the slider position: an iUber of 150
    // is applied as 50. Baking into a local record leaves the caller's settings unchanged.
    applied.CopyWithUberStrength(given->params(), given->params()->iUber - 100);
    const ZentrovaParams strong(applied);
    const bool display = displayProgress && progressDisplay_;
    const FileCorrector::Progress progress = display ? FileCorrector::Progress(progressDisplay_) : FileCorrector::Progress();
    QString why;
    // The file count is passed as 0 when no progress is displayed.
    if (!corrector_->correctInPlace(path, strong, jpegQ_, softwareText(), crop, progress, fileNum,
                                    display ? fileCount() : 0, &why)) {
        if (error) *error = why.isEmpty() ? QStringLiteral("not written") : why;
        return false;
    }
    // Reports the given preset rather than the baked copy, which has lost the read-only flag and
    // uid that parameterText() needs.
    reportTallyhawkParams(given, QVariant(), QStringLiteral("image_saved"), QString(), true);
    return true;
}

std::vector<ZentrovaPlugin::Failure> ZentrovaPlugin::doFilter(bool displayProgress, const FileStep& beforeFile) {
    qDebug() << "doFilter";
    std::vector<Failure> failures;
    // The list does not change while it is written; copies keep the loop independent
    // of whatever a step callback does.
    const QStringList files = fileList_;
    const int count = static_cast<int>(files.size());
    for (int i = 0; i < count; ++i) {
        if (beforeFile) beforeFile(i, count);
        QString why;
        // Settings and crop are looked up after beforeFile, so changes the callback makes to them
        // still apply to this file.
        const CropSettings* crop = fileCropSettings(i);
        if (!processSingleImage(files[i], fileParams(i), displayProgress, i, crop, &why)) {
            qWarning().noquote() << QStringLiteral("failed export num=%1 path=%2: %3").arg(i + 1).arg(files[i], why);
            failures.push_back({i + 1, files[i], why});
        }
    }
    return failures;
}

// --- Usage reporting ---------------------------------------------------------------

void ZentrovaPlugin::THStart() {
    // An engine given through setUsageEngine() takes precedence over the shared one.
    if (!usage_) usage_ = VXTHEngine::sharedInstance();
}

void ZentrovaPlugin::THStop() {
    if (usage_)
        usage_->stop();
    else
        VXTHEngine::THstop();
}

// A valid value wins over the summary, and shareService matters only when the summary is sent.
// With neither, the event goes out with an invalid QVariant.
void ZentrovaPlugin::reportTallyhawkParams(const ZentrovaParams* preset, const QVariant& value, const QString& event,
                                           const QString& shareService, bool reportParams) {
    if (!usage_) return;
    QVariant sent;
    if (value.isValid()) {
        sent = value;
    } else if (reportParams && preset) {
        sent = parameterText(*preset, shareService);
    }
    usage_->track(event, sent);
}

QString ZentrovaPlugin::parameterText(const ZentrovaParams& preset, const QString& shareService) {
    const QString share = shareService.isEmpty() ? QStringLiteral("null") : shareService;
    const int uid = preset.readOnly() ? preset.uid() : 10;
    return QStringLiteral("%1|%2|%3").arg(share).arg(uid).arg(getPipeDelimitedCorrectionString(preset.params()));
}

// The lower bound belongs to each bucket: with a maximum of 100, 33 gives "33-66", 67 gives
// "67-99" and 100 gives "100". Values above the maximum also give "100".
QString ZentrovaPlugin::getBucketFromValue(float value, int on, float maximum) {
    if (value == 0.0f || on == 0) return QStringLiteral("Off");
    const float r = value / maximum;
    if (r < 0.33) return QStringLiteral("1-32");
    if (r < 0.67) return QStringLiteral("33-66");
    if (r < 1.0f) return QStringLiteral("67-99");
    return QStringLiteral("100");
}

// Fields carry no names, so their order is their only meaning; inserting or moving one shifts what
// every later position stands for. The record must not be null.
QString ZentrovaPlugin::getPipeDelimitedCorrectionString(const ParametersZV* p) {
    auto bucket = [](float value, int on, const char* field) {
        return getBucketFromValue(value, on, ParametersZV::GetMax(field));
    };
    // Adding 1 to iNoiseSensitivity keeps a stored 0 from reading as "Off" while noise removal is
    // on. Red eye uses a maximum of 1, so it yields just "Off" or "100". For bDCF, 0 means off and
    // the modes move up by one, so mode 0 is sent as 1.
    const QStringList fields{
        bucket(static_cast<float>(p->iStrength), p->bExposure, "iStrength"),
        bucket(static_cast<float>(p->iTCC), p->bTCC, "iTCC"),
        bucket(p->fTintScale, p->bTint, "fTintScale"),
        bucket(static_cast<float>(p->iNoiseSensitivity + 1), p->bNoiseRemoval, "iNoiseSensitivity"),
        bucket(p->fSkinToneScale, p->bSkinToneCorr, "fSkinToneScale"),
        bucket(static_cast<float>(p->iSilkora), p->fSilkora, "iSilkora"),
        bucket(static_cast<float>(p->iBlemish), p->fBlemish, "iBlemish"),
        bucket(static_cast<float>(p->iFaceslim), p->fFaceslim, "iFaceslim"),
        bucket(static_cast<float>(p->iTeeth), p->fTeeth, "iTeeth"),
        bucket(static_cast<float>(p->iEyeenh), p->fEyeenh, "iEyeenh"),
        bucket(static_cast<float>(p->iEyecirc), p->fEyecirc, "iEyecirc"),
        getBucketFromValue(static_cast<float>(p->eRedEye), p->eRedEye > 0, 1.0f),
        bucket(p->fContrast, p->bContrast, "fContrast"),
        QString::number(p->iContrastMode),
        bucket(static_cast<float>(p->iSkinDepth), p->fSkinDepth, "iSkinDepth"),
        QString::number(p->iSkinDepthMode),
        QString::number(p->bDCF ? p->eDCFMode + 1 : 0),
        bucket(static_cast<float>(p->iDeflash), p->fDeflash, "iDeflash"),
        p->bLightDiffusion ? QStringLiteral("On") : QStringLiteral("Off"),
        bucket(static_cast<float>(p->iEyeenl), p->fEyeenl, "iEyeenl"),
        bucket(static_cast<float>(p->iCatchlight), p->fCatchlight, "iCatchlight"),
        QString::number(p->fbCatchlightMode),
        QString::number(p->iDynamicRangeMode),
    };
    return fields.join(QLatin1Char('|'));
}
