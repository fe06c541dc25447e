// The settings sheet's preset export and import.
//
// Export copies the user preset file ("UserPresets.xml" of the preset library) to a
// place the user picks; an existing file there is replaced atomically (QSaveFile in
// the destination folder) or, when that fails, left exactly as it was, with a message
// naming it and the reason; the user preset file itself (or a link to it) is refused
// as a destination. With no user preset file nothing opens.
//
// Import adds the presets of the files the user picks through the preset library's
// reader (values clamped, no external entities); a damaged, hostile or foreign XML
// file is refused and the user's presets stay as they were; one message names every
// refused file of a pick with its reason. Chosen files that are gone are skipped. The
// preview stops observing the presets around each file.
//
// The dialogs are window-modal QFileDialogs over the settings sheet ("XML (*.xml)",
// starting in Documents, proposing "UserPresets.xml") and QMessageBoxes; tests give
// their own. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class Presets;
class QWidget;

struct PresetFileDialogs {
    // Asks for a destination over `parent`; `done` gets the path, or nothing when cancelled.
    std::function<void(QWidget* parent, std::function<void(const QString& path)> done)> save;
    // Asks for files to import over `parent`; `done` gets them (empty when cancelled).
    std::function<void(QWidget* parent, std::function<void(const QStringList& paths)> done)> open;
    // Tells the user something went wrong.
    std::function<void(QWidget* parent, const QString& text)> alert;
};

// The real dialogs.
PresetFileDialogs defaultPresetFileDialogs();

// Copies `source` over `destination` atomically; false with the reason in `why`, the
// destination untouched.
bool copyFileAtomically(const QString& source, const QString& destination, QString* why);

class PresetTransfer : public QObject {
    Q_OBJECT
public:
    using TextLookup = std::function<QString(const QString& key)>;
    // `presets` is borrowed; stop/start bracket each import (the preview's observing).
    PresetTransfer(Presets* presets, TextLookup text, std::function<void()> stopObserving,
                   std::function<void()> startObserving, QObject* parent = nullptr);

    void setDialogs(PresetFileDialogs dialogs) { dialogs_ = std::move(dialogs); }

    // The settings sheet's buttons; `sheet` is the settings sheet (the dialogs' parent).
    void clickedSettingsExportPresets(QWidget* sheet);
    void clickedSettingsImportPresets(QWidget* sheet);

private:
    // The copy after the save dialog; false after an alert.
    bool exportTo(const QString& source, const QString& destination, QWidget* parent);
    // The imports after the open dialog, one alert for all refused files; answers
    // how many files were imported.
    int importFiles(const QStringList& paths, QWidget* parent);
    // The text of `key` with the file and the reason, English when the table lacks it.
    QString message(const char* key, const char* english, const QString& file, const QString& reason) const;
    void alert(QWidget* parent, const QString& text);

    Presets* presets_;
    TextLookup text_;
    std::function<void()> stop_, start_;
    PresetFileDialogs dialogs_;
};
