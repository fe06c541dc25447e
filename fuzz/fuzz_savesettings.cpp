// The settings loader over arbitrary bytes: reading must never crash, and whatever it
// accepts must write out as a document that reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <QByteArray>
#include <QSizeF>

#include "platform/SaveSettings.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

// One object with the defaults; its settings file lies in a folder of the temporary
// directory and is never written.
const SaveSettings& Defaults() {
    static const SaveSettings defaults(
        QString::fromStdString((std::filesystem::temp_directory_path() / "orcada_fuzz_savesettings" /
                                "SaveSettings.xml")
                                   .string()));
    return defaults;
}

void Require(bool ok) {
    if (!ok) std::abort();
}

bool SameValues(const SaveSettings& a, const SaveSettings& b) {
    return a.toXml() == b.toXml() && a.getSavedLocations() == b.getSavedLocations();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    SaveSettings s(Defaults());
    const SaveSettings before(s);
    if (!s.loadFromData(bytes)) {
        Require(SameValues(s, before));  // a refused document changes nothing
        return 0;
    }

    // What was read writes out and reads back unchanged (a text that XML cannot hold
    // is refused by the reader, so it cannot come from an accepted document).
    const QByteArray written = s.toXml();
    SaveSettings back(Defaults());
    Require(back.loadFromData(written));
    Require(back.getSavedLocations() == s.getSavedLocations());
    Require(back.sSubfolder() == s.sSubfolder() && back.sPrefix() == s.sPrefix());
    Require(back.iWhereMode() == s.iWhereMode() && back.iNameTemplate() == s.iNameTemplate() &&
            back.iFileType() == s.iFileType() && back.bSubfolder() == s.bSubfolder() &&
            back.bResize() == s.bResize());
    Require(back.iOverwriteMode() == 1 && back.bShowDialog() && back.iResizeMode() < 3);

    // The pure derivations of the values.
    const QSizeF scaled = s.getScaledSize(QSizeF(6000, 4000));
    Require(scaled.width() <= 6000 && scaled.height() <= 4000 && scaled.width() >= 0 && scaled.height() >= 0);
    const float q = s.getJPEGQuality();
    Require(q >= 0.1f && q <= 1.0f);
    (void)s.getExampleString(QStringLiteral("/photos/picture.jpg"));
    (void)s.subfolderProblem();
    (void)s.prefixProblem();
    return 0;
}
