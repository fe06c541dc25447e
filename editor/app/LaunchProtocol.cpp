/*
 * Turns list files, launch arguments and open requests into plain structs, and sorts image paths
 * into those that may be written and those refused with a reason. ParseLaunchArguments calls its
 * reader for each list and merges the results; ReadListFile checks size and encoding before it
 * hands the bytes to ParseListFile. Nothing is kept between calls, and problems come back as text
 * for the caller to show.
 */
#include "editor/app/LaunchProtocol.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <functional>
#include <sys/stat.h>

// "0.85 high" gives 0.85, while "90" is above the range and gives no value. No value means that
// the caller keeps the quality it already has.
std::optional<float> ParseJpegQuality(const QString& text) {
    // The leading decimal number, as a number field reads it; no number reads as 0.
    static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)"));
    const QRegularExpressionMatch m = number.match(text);
    float q = 0.0f;
    if (m.hasMatch()) {
        bool ok = false;
        q = m.captured(0).trimmed().toFloat(&ok);
        if (!ok) q = 0.0f;  // out of float range
    }
    if (q > 0.1f && q <= 1.0f) return q;
    return std::nullopt;
}

ListFile ParseListFile(const QByteArray& utf8) {
    ListFile list;
    if (utf8.isEmpty()) return list;
    list.lines = QString::fromUtf8(utf8).split(QLatin1Char('\n'));
    // Counts lines from 1, as the format is described, and gives an empty string past the end, so
    // short files need no checks of their own.
    auto line = [&](int n) { return n <= list.lines.size() ? list.lines[n - 1] : QString(); };
    list.forcedPreset = line(2);
    list.showLine = line(3);
    list.show = list.showLine == QLatin1String("Show");
    list.quality = ParseJpegQuality(line(4));
    for (int i = 4; i < list.lines.size(); ++i) {
        if (!list.lines[i].isEmpty()) list.paths.append(list.lines[i]);
    }
    return list;
}

ListFile ReadListFile(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("list file %1: %2").arg(path, why);
        return ListFile{};
    };
    const QFileInfo info(path);
    if (!info.exists()) return fail(QStringLiteral("no such file"));
    if (!info.isFile()) return fail(QStringLiteral("not a regular file"));
    if (info.size() > kMaxListFileBytes)
        return fail(QStringLiteral("%1 bytes, more than a list file may have (%2)").arg(info.size()).arg(kMaxListFileBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
    // Asks for one byte more than allowed: a file that grew after the size check then shows up as
    // too large instead of being cut silently.
    const QByteArray bytes = file.read(kMaxListFileBytes + 1);
    if (bytes.size() > kMaxListFileBytes) return fail(QStringLiteral("grew past the size limit while read"));
    // ParseListFile would quietly put replacement characters in place of invalid bytes and so
    // change paths. This decoding is done only to detect them; the conversion to QString is what
    // makes the decoder run, so it must come before hasError.
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder(bytes));
    if (decoder.hasError()) return fail(QStringLiteral("not UTF-8 text"));
    if (error) error->clear();
    return ParseListFile(bytes);
}

LaunchRequest ParseLaunchArguments(const QStringList& args,
                                   const std::function<ListFile(const QString&, QString*)>& read) {
    LaunchRequest r;
    if (args.size() < 2 || args[1] != QLatin1String("-l")) return r;
    r.isListLaunch = true;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] != QLatin1String("-l")) continue;
        if (i + 1 >= args.size()) {
            r.messages.append(QStringLiteral("\"-l\" without a list file is ignored"));
            continue;
        }
        // The path is consumed here, so a list file that is itself named "-l" is not taken for
        // another option. Preset and show are overwritten by each list, whereas paths add up and a
        // quality lasts until a later list has a valid one.
        const QString path = args[++i];
        QString error;
        const ListFile list = read(path, &error);
        if (!error.isEmpty()) r.messages.append(error);
        r.forcedPreset = list.forcedPreset;
        r.show = list.show;
        if (list.quality) r.jpegQuality = *list.quality;
        r.paths.append(list.paths);
    }
    return r;
}

OpenRequest ParseOpenRequest(const QStringList& names) {
    OpenRequest r;
    r.names = names;
    if (!names.isEmpty() && names[0] == QLatin1String("/-s")) {
        r.kind = OpenRequest::Stop;
        return r;
    }
    r.image = names.value(0);
    // The names a.jpg, "/-p", "/Soft", "/-q", "/0.8" give the preset "Soft" and the quality 0.8.
    // With "/-q" as the last name the text is empty, so the default quality stays.
    if (names.size() >= 4 && names[3] == QLatin1String("/-q")) {
        if (auto q = ParseJpegQuality(names.value(4).mid(1))) r.jpegQuality = *q;
    }
    if (names.size() >= 2 && names[1] == QLatin1String("/-p")) {
        r.kind = OpenRequest::Process;
        r.forcedPreset = names.value(2).mid(1);
    }
    return r;
}

QString QuotedPath(const QString& path) {
    QString out = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else if (c == u'\t') {
            out += QStringLiteral("\\t");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // Two hexadecimal digits, padded with zero: a line feed is written as \x0a.
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else if (c == u'"' || c == u'\\') {
            out += QLatin1Char('\\');
            out += c;
        } else {
            out += c;
        }
    }
    return out + QLatin1Char('"');
}

// The checks run from the text of the path to the file system, and the first one that fails gives
// the only reason reported. Accepted paths keep their order and spelling.
CheckedPaths CheckImagePaths(const QStringList& paths, const QStringList& allowedTypes) {
    CheckedPaths r;
    QHash<QString, QString> seen;  // device:inode -> the path as first listed
    for (const QString& path : paths) {
        auto refuse = [&](const QString& why) { r.refused.append({path, why}); };
        if (path.contains(QLatin1Char('\r'))) {
            refuse(QStringLiteral("the line holds a carriage return (list files end their lines with line feeds only)"));
            continue;
        }
        const QString name = path.section(QLatin1Char('/'), -1);
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        // A name that merely starts with its only dot, such as ".jpg", has no extension and is
        // refused.
        const QString ext = dot > 0 ? name.mid(dot + 1).toLower() : QString();
        if (!allowedTypes.contains(ext)) {
            refuse(QStringLiteral("not a photograph of an accepted type (%1)").arg(allowedTypes.join(QStringLiteral(", "))));
            continue;
        }
        const QFileInfo info(path);
        // Must come before the existence test, which follows links and would report a dangling
        // link as a missing file.
        if (info.isSymLink()) {
            refuse(QStringLiteral("a symbolic link; list the photograph's own path"));
            continue;
        }
        if (!info.exists()) {
            refuse(QStringLiteral("no such file"));
            continue;
        }
        if (!info.isFile()) {
            refuse(QStringLiteral("not a regular file"));
            continue;
        }
        if (!info.isReadable()) {
            refuse(QStringLiteral("cannot be read"));
            continue;
        }
        const QFileInfo folder(info.absolutePath());
        if (!info.isWritable() || !folder.isWritable()) {
            refuse(QStringLiteral("cannot be written in place (the file or its folder is read-only)"));
            continue;
        }
        // The same file under two names (another spelling, a hard link) would be
        // corrected twice: its device and inode tell.
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            refuse(QStringLiteral("cannot be examined"));
            continue;
        }
        // Only the last part of the path was tested for a link, so a file listed again through a
        // linked folder gets this far; it has the same device and inode and is caught here.
        const QString identity = QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
        if (seen.contains(identity)) {
            refuse(QStringLiteral("the same file as %1, listed before; it is corrected once").arg(QuotedPath(seen[identity])));
            continue;
        }
        seen.insert(identity, path);
        r.accepted.append(path);
    }
    return r;
}
