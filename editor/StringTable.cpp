/*
 * Builds a key-to-text table in three stages: the edition lookup finds a path, fromFile reads its
 * UTF-8 and fromText parses the lines. The error pointer is handed down the chain, so one string
 * reports whichever stage failed.
 */
#include "editor/StringTable.h"

#include "platform/Resources.h"

#include <QFile>

StringTable StringTable::forEdition(const QString& bundleID, const QString& table, QString* error) {
    const QString path = ResourcePath(bundleID, table, QStringLiteral("txt"));
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("no string table \"%1\" for %2").arg(table, bundleID);
        return {};
    }
    return fromFile(path, error);
}

StringTable StringTable::fromFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return {};
    }
    return fromText(QString::fromUtf8(f.readAll()), error);
}

StringTable StringTable::fromText(const QString& text, QString* error) {
    StringTable t;
    QStringList bad;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype eq = line.indexOf(QLatin1String(" = "));
        // The first separator splits, so "A = b = c" gives "b = c"; "A = " was already trimmed to
        // "A =" and counts as unreadable.
        const QString key = eq > 0 ? line.left(eq).trimmed() : QString();
        if (key.isEmpty()) {
            bad << QString::number(i + 1);
            continue;
        }
        // A repeated key keeps its last text.
        t.m_texts.insert(key, line.mid(eq + 3).trimmed());
    }
    // Success writes an empty string, so no old message lingers.
    if (error) *error = bad.isEmpty() ? QString() : QStringLiteral("unreadable lines: %1").arg(bad.join(u", "));
    return t;
}
