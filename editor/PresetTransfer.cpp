// The settings sheet's preset export and import: see PresetTransfer.h.
#include "editor/PresetTransfer.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

#include <filesystem>
#include <system_error>

#include "editor/Presets.h"

// Moves presets between the user's preset file and files the user picks. Both directions have the
// same shape: a click handler opens a dialog that returns at once, and the callback handed to it
// carries on in exportTo or importFiles when the dialog finishes. The object and the sheet may be
// gone by then, so the callbacks hold QPointers. The dialogs are reached through replaceable
// functions, and each failure ends as one text that alert both logs and shows.
Q_LOGGING_CATEGORY(lcPresetTransfer, "orcada.presets.transfer", QtInfoMsg)

namespace {

const QString kPresetTransferNameFilter = QStringLiteral("XML (*.xml)");
const QString kPresetTransferProposedName = QStringLiteral("UserPresets.xml");

// The English texts, for a table that lacks the keys.
const char* const kExportFailedKey = "IDS_EXPORT_PRESETS_FAILED";
const char* const kExportFailedEnglish = "The presets could not be saved to %1: %2";
const char* const kImportFailedKey = "IDS_IMPORT_PRESETS_FAILED";
const char* const kImportFailedEnglish = "The presets in %1 could not be read: %2";

// A file dialog over `parent` as the settings sheet shows them: window-modal, XML
// files only, starting in Documents with the preset file's name proposed. It
// deletes itself when closed.
QFileDialog* NewPresetFileDialog(QWidget* parent, QFileDialog::AcceptMode mode) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(mode);
    // AnyFile lets an export name a file that does not exist yet; ExistingFiles lets several be
    // picked at once, which is why the open callback takes a list.
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFiles);
    dialog->setNameFilter(kPresetTransferNameFilter);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(kPresetTransferProposedName);
    // A name typed without an extension gets one: "backup" is saved as "backup.xml".
    if (mode == QFileDialog::AcceptSave) dialog->setDefaultSuffix(QStringLiteral("xml"));
    return dialog;
}

bool SameFile(const QString& a, const QString& b) {
    // Through the file system, so that a link (symbolic or hard) to the file counts
    // as the file; either one missing is not the same file.
    std::error_code ec;
    // The error_code overload reports a failed lookup in ec instead of throwing, which matters
    // because a new export name normally does not exist yet.
    const bool same = std::filesystem::equivalent(std::filesystem::path(QFile::encodeName(a).toStdString()),
                                                  std::filesystem::path(QFile::encodeName(b).toStdString()), ec);
    return !ec && same;
}

}  // namespace

PresetFileDialogs defaultPresetFileDialogs() {
    PresetFileDialogs d;
    d.save = [](QWidget* parent, std::function<void(const QString&)> done) {
        QFileDialog* dialog = NewPresetFileDialog(parent, QFileDialog::AcceptSave);
        // The dialog is also the connection's context, so the callback goes away with it. finished
        // fires on accept and on cancel alike, so `done` runs either way, with an empty path for a
        // cancel.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            const QStringList chosen = dialog->selectedFiles();
            done(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString());
        });
        // Returns without waiting for the user, so whatever `done` needs must be captured, not
        // borrowed from the caller's stack.
        dialog->open();
    };
    d.open = [](QWidget* parent, std::function<void(const QStringList&)> done) {
        QFileDialog* dialog = NewPresetFileDialog(parent, QFileDialog::AcceptOpen);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            // selectedFiles can still hold a name after a cancel, so the result decides, not the
            // list.
            done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
        });
        dialog->open();
    };
    d.alert = [](QWidget* parent, const QString& text) {
        auto* box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    };
    return d;
}

bool copyFileAtomically(const QString& source, const QString& destination, QString* why) {
    // Lets each check below be a single return; `why` may be null when the caller does not want
    // the reason.
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (destination.isEmpty()) return fail(QStringLiteral("no destination was given"));
    const QFileInfo target(destination);
    if (target.isDir()) return fail(QStringLiteral("it is a folder"));
    if (SameFile(source, destination)) return fail(QStringLiteral("it is the preset file itself"));
    if (!target.absoluteDir().exists()) return fail(QStringLiteral("the folder does not exist"));

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return fail(QStringLiteral("the preset file cannot be read: ") + in.errorString());
    const QByteArray data = in.readAll();
    // readAll hands back whatever it got before an error, so only the device's error state tells a
    // short read from a short file. Without this test a truncated copy could replace a good file.
    if (in.error() != QFileDevice::NoError)
        return fail(QStringLiteral("the preset file cannot be read: ") + in.errorString());
    in.close();

    // Written beside the destination and renamed over it only when complete, so
    // an existing file is either replaced whole or left exactly as it was.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) return fail(out.errorString());
    if (out.write(data) != data.size()) {
        // Taken before cancelWriting, so that the cancel cannot disturb the text.
        const QString reason = out.errorString();
        out.cancelWriting();
        return fail(reason);
    }
    // The destination changes here and not before; a write error that shows up only at the final
    // flush also ends here, with the old file still in place.
    if (!out.commit()) return fail(out.errorString());
    return true;
}

// `presets` is kept as a plain pointer, so it must outlive this object. The real dialogs are
// installed at once; setDialogs replaces them.
PresetTransfer::PresetTransfer(Presets* presets, TextLookup text, std::function<void()> stopObserving,
                               std::function<void()> startObserving, QObject* parent)
    : QObject(parent),
      presets_(presets),
      text_(std::move(text)),
      stop_(std::move(stopObserving)),
      start_(std::move(startObserving)),
      dialogs_(defaultPresetFileDialogs()) {}

QString PresetTransfer::message(const char* key, const char* english, const QString& file,
                                const QString& reason) const {
    QString format = text_ ? text_(QString::fromLatin1(key)) : QString();
    // A table without the key answers the key itself: fall back to English.
    if (!format.contains(QLatin1String("%1")) || !format.contains(QLatin1String("%2")))
        format = QString::fromLatin1(english);
    // The two-argument arg fills both places in one pass. With chained calls, a file named
    // "a%2.xml" would have the reason put inside its name.
    return format.arg(QDir::toNativeSeparators(file), reason);
}

void PresetTransfer::alert(QWidget* parent, const QString& text) {
    qCWarning(lcPresetTransfer).noquote() << text;
    if (dialogs_.alert) dialogs_.alert(parent, text);
}

void PresetTransfer::clickedSettingsExportPresets(QWidget* sheet) {
    if (!presets_) return;
    // Captured by value below, so the copy reads the very path that was checked here.
    const QString source = presets_->pathForDataFile();
    if (!QFileInfo(source).isFile()) return;  // nothing saved yet: nothing to export
    if (!dialogs_.save) return;
    QPointer<PresetTransfer> self(this);
    QPointer<QWidget> parent(sheet);
    dialogs_.save(sheet, [self, parent, source](const QString& path) {
        // An empty path is a cancel. If only the sheet is gone, the export still runs and an alert
        // simply has no parent.
        if (!self || path.isEmpty()) return;
        self->exportTo(source, path, parent.data());
    });
}

bool PresetTransfer::exportTo(const QString& source, const QString& destination, QWidget* parent) {
    qCInfo(lcPresetTransfer).noquote() << QStringLiteral("dstURL=%1").arg(destination);
    qCInfo(lcPresetTransfer).noquote() << QStringLiteral("srcURL=%1").arg(source);
    QString why;
    if (copyFileAtomically(source, destination, &why)) return true;
    qCWarning(lcPresetTransfer).noquote() << QStringLiteral("err=%1").arg(why);
    alert(parent, message(kExportFailedKey, kExportFailedEnglish, destination, why));
    return false;
}

void PresetTransfer::clickedSettingsImportPresets(QWidget* sheet) {
    if (!dialogs_.open) return;
    QPointer<PresetTransfer> self(this);
    QPointer<QWidget> parent(sheet);
    dialogs_.open(sheet, [self, parent](const QStringList& paths) {
        if (!self) return;
        self->importFiles(paths, parent.data());
    });
}

// Each file stands alone, so a refusal does not stop the rest: of three picked, with one gone and
// one refused, the answer is 1 and the alert has one entry.
int PresetTransfer::importFiles(const QStringList& paths, QWidget* parent) {
    if (!presets_ || paths.isEmpty()) return 0;
    int imported = 0;
    QStringList failures;
    for (const QString& path : paths) {
        qCInfo(lcPresetTransfer).noquote() << QStringLiteral("selected URL=%1").arg(path);
        if (!QFileInfo::exists(path)) {
            qCInfo(lcPresetTransfer).noquote() << "skipped, no longer there:" << path;
            continue;
        }
        // A refusal appends to this list, so growth across the call shows that the last entry
        // belongs to this file: 2 before and 3 after means the third is ours. Without growth the
        // general reason below stands.
        const qsizetype refusalsBefore = presets_->refusals().size();
        // There is no early exit between stop_ and start_, so observing resumes after a refused
        // file too.
        if (stop_) stop_();
        // With false, the file's own selected profile does not become the library's default.
        const bool ok = presets_->importUserPresets(path, false);
        if (start_) start_();
        if (ok) {
            ++imported;
            continue;
        }
        // The library's message is "<path>: <reason>"; the alert names the file itself.
        QString reason = QStringLiteral("it is not a preset file");
        if (presets_->refusals().size() > refusalsBefore) {
            reason = presets_->refusals().last();
            // "/a/b.xml: not a preset file" becomes "not a preset file", since the alert's format
            // already names the path.
            const QString prefix = path + QStringLiteral(": ");
            if (reason.startsWith(prefix)) reason = reason.mid(prefix.size());
        }
        failures << message(kImportFailedKey, kImportFailedEnglish, path, reason);
    }
    // One message for all the refused files, not a pile of boxes.
    if (!failures.isEmpty()) alert(parent, failures.join(QStringLiteral("\n\n")));
    return imported;
}
