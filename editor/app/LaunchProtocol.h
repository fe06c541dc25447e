// What the stand-alone application is told at launch and in open requests: the list
// file given with "-l", the launch arguments, and the names of an open request.
// Parsing only; ZentrovaLRAppDelegate acts on the results.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// JPEG quality of a list file or an open request: the text read as a decimal number
// (its leading number; no number reads as 0) and used when 0.1 < q <= 1.0.
std::optional<float> ParseJpegQuality(const QString& text);
constexpr float kDefaultJpegQuality = 0.9f;

// One list file. Lines are split at line feeds only and nothing is trimmed, so a
// carriage return stays part of its line. A line the file does not have is empty.
struct ListFile {
    QStringList lines;            // every line, in order
    QString forcedPreset;         // line 2; empty: none
    QString showLine;             // line 3 as written
    bool show = false;            // line 3 is exactly "Show"
    std::optional<float> quality; // line 4 when it is a valid quality
    QStringList paths;            // the non-empty lines from line 5 on, in order
};

// Refused before reading: a list file larger than this is not a list file.
constexpr qint64 kMaxListFileBytes = qint64{16} << 20;

ListFile ParseListFile(const QByteArray& utf8);
// Reads and parses the file. A file that cannot be read gives a list with no lines and
// `error` says why (a missing file, a folder, over the size limit, not UTF-8).
ListFile ReadListFile(const QString& path, QString* error);

// The launch arguments with every "-l LIST" read. A launch run needs at least two
// arguments with the second exactly "-l"; otherwise `isListLaunch` is false and the
// application waits for open requests.
struct LaunchRequest {
    bool isListLaunch = false;
    QString forcedPreset;  // the last list's line 2
    bool show = false;     // the last list's line 3
    float jpegQuality = kDefaultJpegQuality;  // replaced by each list's valid quality
    QStringList paths;     // every list's paths, list after list
    QStringList messages;  // lists that could not be read, "-l" without a path
};
// `args` include the program name at index 0; `read` reads one list file (tests pass
// their own).
LaunchRequest ParseLaunchArguments(const QStringList& args,
                                   const std::function<ListFile(const QString&, QString*)>& read = ReadListFile);

// An open request: the names handed to a running instance.
struct OpenRequest {
    enum Kind { Stop, Process, Plain } kind = Plain;
    QString image;          // name 0 (Stop: none)
    QString forcedPreset;   // "/-p": name 2 without its first character; empty: none
    float jpegQuality = kDefaultJpegQuality;  // "/-q" at index 3: name 4 without its first character
    QStringList names;      // every name (Plain: the images)
};
OpenRequest ParseOpenRequest(const QStringList& names);

// The paths of a list or a request that may be corrected in place: each must be
// free of carriage returns, have an accepted extension (any letter case), exist, be
// a regular file reached by its own name (not a symbolic link), be readable and
// writable in a writable folder, and not name a file listed before (the same
// device and inode, so other spellings and hard links count). Refused paths are listed with the reason; none is ever written.
struct CheckedPaths {
    QStringList accepted;
    struct Refusal {
        QString path;
        QString reason;
    };
    QList<Refusal> refused;
};
CheckedPaths CheckImagePaths(const QStringList& paths, const QStringList& allowedTypes);
// A path as a message shows it: quoted, with carriage returns and other control
// characters written as escapes.
QString QuotedPath(const QString& path);
