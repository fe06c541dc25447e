// One of the edition's string tables: resources/<edition>/<table>.txt, one
// "KEY = text" line per entry, blank lines and lines starting with '#' skipped,
// UTF-8; the text is trimmed. A key the table lacks shows as the key. The
// interface texts are in "stringtable"; "Localizable" holds the few the window
// reads from there (the processing text).
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class StringTable {
public:
    StringTable() = default;

    static inline const QString kStringTable = QStringLiteral("stringtable");
    static inline const QString kLocalizable = QStringLiteral("Localizable");

    // Reads the table `table` of the edition of `bundleID`; a missing file gives an
    // empty table (every key shows as itself), reported through `error` when given.
    static StringTable forEdition(const QString& bundleID, const QString& table, QString* error = nullptr);
    // The same for the table "stringtable".
    static StringTable forEdition(const QString& bundleID, QString* error = nullptr) {
        return forEdition(bundleID, kStringTable, error);
    }
    // Reads `path`. Lines without " = " or with an empty key are skipped and named
    // in `error`; the other lines are kept.
    static StringTable fromFile(const QString& path, QString* error = nullptr);
    static StringTable fromText(const QString& text, QString* error = nullptr);

    QString text(const QString& key) const { return m_texts.value(key, key); }
    bool contains(const QString& key) const { return m_texts.contains(key); }
    int size() const { return static_cast<int>(m_texts.size()); }

private:
    QHash<QString, QString> m_texts;
};
