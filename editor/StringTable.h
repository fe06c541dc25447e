// The edition's string table: resources/<edition>/stringtable.txt, one
// "KEY = text" line per entry, blank lines and lines starting with '#' skipped,
// UTF-8. A key the table lacks shows as the key.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class StringTable {
public:
    StringTable() = default;

    // Reads the table of the edition of `bundleID`; a missing file gives an empty
    // table (every key shows as itself), reported through `error` when given.
    static StringTable forEdition(const QString& bundleID, QString* error = nullptr);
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
