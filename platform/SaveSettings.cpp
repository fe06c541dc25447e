/*
 * Holds the choices for image output, stores them as a small XML document and turns a source path
 * into the output path, pixel size and JPEG quality they call for. Construction resets the fields
 * and then reads the data file over them. Loading collects the whole document before it touches a
 * field; saving replaces the file through QSaveFile. getOutPath and reserveOutPath share the name
 * search in outPath: the first looks for a usable name, the second claims a free one with an empty
 * file. A claim that is not used goes to discardReservation.
 */
#include "platform/SaveSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtGlobal>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFileName[] = "SaveSettings.xml";
const char kFolder[] = "/Kestrelon/Zentrova Shared";
// Written as the root name by toXml; loadFromData accepts a root of any name.
const char kRoot[] = "saveSettings";
// One element per remembered location, after the ":"-joined form that older readers use.
const char kLocationsElement[] = "savedLocations";
const char kLocationElement[] = "location";
const char kDefaultSubfolder[] = "Quenta";
// Upper end of the " [001]" numbering in outPath, which bounds the number of names tried for one
// file.
const int kMaxNumber = 9999;

// The integer value of a text the way the file has always been read: leading white
// space, an optional sign and the digits that follow; anything else ends the number
// and a text without digits is 0. Values beyond 32 bits saturate.
int32_t IntValue(const QString& text) {
    // For example " -12abc" gives -12, "7.9" gives 7 and "abc" gives 0.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int64_t v = 0;
    // One more than the largest int32_t, so that a negative text can still reach -2147483648; the
    // positive case is brought down by one at the end.
    const int64_t cap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i].unicode() - u'0');
        // Clamping at each digit keeps `v * 10` far inside 64 bits however many digits follow:
        // "99999999999" stays at 2147483648 and returns 2147483647.
        if (v > cap) v = cap;
    }
    if (negative) return static_cast<int32_t>(-v);
    return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
}

// The ":"-joined form: split at every ":", an empty first part dropped (only the first).
QStringList SplitJoined(const QString& text) {
    QStringList parts = text.split(u':');
    // ":/a:/b" gives "/a" and "/b", while "/a::/b" keeps its empty middle part. An empty text
    // splits into one empty part and so ends as an empty list.
    if (!parts.isEmpty() && parts.first().isEmpty()) parts.removeFirst();
    return parts;
}

// True when every character can stand in an XML 1.0 document.
bool XmlCanHold(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
        // These two code units lie outside the XML character range although they are not
        // surrogates.
        if (c == 0xFFFE || c == 0xFFFF) return false;
        if (QChar::isHighSurrogate(c)) {
            // A character above U+FFFF takes two code units in a QString. Both halves must be
            // there in order, and the index then steps over the low half so that it is not taken
            // for a stray one.
            if (i + 1 >= s.size() || !QChar::isLowSurrogate(s[i + 1].unicode())) return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// Why `value` cannot be one file or folder name inside the output folder; empty when it can.
QString NameProblem(const QString& what, const QString& value) {
    // Control characters are refused before any message quotes the value, so they do not end up in
    // the text shown to the user.
    for (QChar ch : value) {
        if (ch.unicode() == 0) return what + QStringLiteral(" contains a NUL character");
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            return what + QStringLiteral(" contains a control character");
    }
    if (value.contains(u'/') || value.contains(u'\\'))
        return what + QStringLiteral(" \"%1\" contains a path separator").arg(value);
    // The blank and dot tests use the trimmed text, so " .. " is refused like "..". The value
    // itself is not changed.
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) return what + QStringLiteral(" is blank");
    if (trimmed == u"." || trimmed == u"..")
        return what + QStringLiteral(" \"%1\" names a folder itself or its parent").arg(value);
    return {};
}

// The last component of a path split at its last dot (a leading dot starts the name).
struct NameParts {
    QString base;
    // Without the dot; empty when the name has none, starts with its only dot or ends in a dot.
    QString ext;
};
NameParts SplitName(const QString& path) {
    const QString file = QFileInfo(path).fileName();
    const qsizetype dot = file.lastIndexOf(u'.');
    // "a.tar.gz" splits into "a.tar" and "gz". For ".profile" the last dot is at 0, so the whole
    // name is the base. A path that ends in "/" gives two empty parts, which outPath refuses.
    if (dot > 0) return {file.left(dot), file.mid(dot + 1)};
    return {file, {}};
}

QString WithExtension(const QString& name, const QString& ext) {
    return ext.isEmpty() ? name : name + u'.' + ext;
}

QString SystemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Result of trying one path. Taken lets the search in outPath go on to another name or to the
// overwrite rules; Error ends it with a reason.
enum class Entry { Free, Taken, Error };

// What lies at `path`, without following a link there.
Entry Look(const QString& path, QString* reason, struct stat* st) {
    const QByteArray p = QFile::encodeName(path);
    if (::lstat(p.constData(), st) == 0) return Entry::Taken;
    // Just a missing entry counts as free. Other failures, such as a folder that may not be
    // searched, say nothing about the name and are reported.
    if (errno == ENOENT) return Entry::Free;
    *reason = QStringLiteral("cannot check \"%1\": %2").arg(path, SystemReason(errno));
    return Entry::Error;
}

// Takes `path` by creating an empty file there; fails on anything already present
// (a dangling link included) and never follows a link.
Entry Reserve(const QString& path, QString* reason) {
    const QByteArray p = QFile::encodeName(path);
    // O_CREAT with O_EXCL makes the check and the creation one step, so two processes that try the
    // same name cannot both get it. The mode 0666 is narrowed by the process's umask.
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        // Free means the name was free; from here on an empty file stands there for the caller to
        // fill or discard.
        return Entry::Free;
    }
    if (errno == EEXIST) return Entry::Taken;
    *reason = QStringLiteral("cannot create \"%1\": %2").arg(path, SystemReason(errno));
    return Entry::Error;
}

// A failed search: sets the message and leaves the other members as constructed.
ReservedOutPath None(QString message) {
    ReservedOutPath r;
    r.message = std::move(message);
    return r;
}

}  // namespace

SaveSettings::SaveSettings() : SaveSettings(QString()) {}

// Construction reads the disk, since toDefault ends with load(). An empty path selects the shared
// per-user location in pathForDataFile.
SaveSettings::SaveSettings(const QString& dataFilePath) : dataFilePath_(dataFilePath) { toDefault(); }

// Resets the fields first and then loads, because loading assigns just the elements it finds; an
// element missing from the file thus keeps the default set here.
void SaveSettings::toDefault() {
    iWhereMode_ = 0;
    bSubfolder_ = false;
    sSubfolder_ = QString::fromLatin1(kDefaultSubfolder);
    iNameTemplate_ = 0;
    iOverwriteMode_ = 0;
    sPrefix_.clear();
    iFileType_ = 0;
    bResize_ = false;
    iResizeMode_ = 0;
    bShowDialog_ = true;
    locations_.clear();
    selfFolder_ = QString();
    bFixedJpegQuality_ = false;
    fJpegQuality_ = 0.0f;
    // The result is ignored: when the file is missing or unreadable, the defaults above stand.
    load();
}

// Creates the containing folder as a side effect, also when called for reading. An empty result
// means that no standard data location is known, and load and save both report it.
QString SaveSettings::pathForDataFile() const {
    QString folder;
    if (!dataFilePath_.isEmpty()) {
        folder = QFileInfo(dataFilePath_).path();
    } else {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty()) return {};
        folder = base + QString::fromLatin1(kFolder);
    }
    QDir().mkpath(folder);  // failure shows later as a missing or unwritable file
    return dataFilePath_.isEmpty() ? folder + u'/' + QString::fromLatin1(kFileName) : dataFilePath_;
}

bool SaveSettings::load(QString* why) {
    auto fail = [why](QString reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    const QString path = pathForDataFile();
    if (path.isEmpty()) return fail(QStringLiteral("no folder for the settings file"));
    const QFileInfo info(path);
    if (!info.exists()) return fail(QStringLiteral("\"%1\" does not exist").arg(path));
    if (!info.isFile()) return fail(QStringLiteral("\"%1\" is not a file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString()));
    // Asking for one byte beyond the cap shows that a file is too large without reading the rest
    // of it.
    const QByteArray data = file.read(kMaxFileBytes + 1);
    if (data.size() > kMaxFileBytes)
        return fail(QStringLiteral("\"%1\" is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
    QString reason;
    if (!loadFromData(data, &reason)) return fail(QStringLiteral("\"%1\": %2").arg(path, reason));
    return true;
}

bool SaveSettings::loadFromData(const QByteArray& data, QString* why) {
    auto fail = [why](QString reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    // Checked here too, because this method can be given data that did not pass through load().
    if (data.size() > kMaxFileBytes)
        return fail(QStringLiteral("the document is larger than %1 bytes").arg(kMaxFileBytes));

    // Everything is read before anything is applied, so a document that turns out not
    // to be well-formed changes nothing.
    struct Child {
        QString name;
        QString text;
        // Set for the list element even when the list is empty, which tells "no locations stored"
        // apart from an ordinary text element.
        std::optional<QStringList> locations;
    };
    std::vector<Child> children;
    QXmlStreamReader reader(data);
    bool haveRoot = false;
    while (!reader.atEnd() && !haveRoot) {
        reader.readNext();
        // Skips the XML declaration, comments and anything else ahead of the root.
        haveRoot = reader.isStartElement();
    }
    if (haveRoot) {
        while (reader.readNextStartElement()) {
            Child child;
            // Qualified names include a prefix, so "x:sPrefix" does not match "sPrefix" below.
            child.name = reader.qualifiedName().toString();
            if (child.name == QLatin1String(kLocationsElement)) {
                QStringList list;
                while (reader.readNextStartElement()) {
                    if (reader.qualifiedName() == QLatin1String(kLocationElement))
                        list << reader.readElementText(QXmlStreamReader::IncludeChildElements);
                    else
                        reader.skipCurrentElement();
                }
                child.locations = list;
            } else {
                // Text inside nested elements is joined in; the reader's default would make a
                // nested element an error and reject the document.
                child.text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            }
            children.push_back(std::move(child));
        }
        while (!reader.atEnd()) reader.readNext();
    }
    // Tested after reading on to the end, so a fault behind the last setting, or behind the root,
    // also rejects the document before any field changes.
    if (reader.hasError())
        return fail(QStringLiteral("not well-formed XML at line %1, column %2: %3")
                        .arg(reader.lineNumber())
                        .arg(reader.columnNumber())
                        .arg(reader.errorString()));
    if (!haveRoot) return fail(QStringLiteral("the document has no root element"));

    // Applied in document order, so the last of several equal names wins and unknown names have no
    // effect of their own. toXml writes sLastLocations before savedLocations; the full list
    // therefore replaces the joined one, which cannot carry a folder containing ":".
    for (const Child& c : children) {
        const QString& n = c.name;
        if (c.locations) setSavedLocations(*c.locations);
        else if (n == u"iWhereMode") iWhereMode_ = IntValue(c.text);
        else if (n == u"bSubfolder") bSubfolder_ = IntValue(c.text) == 1;
        else if (n == u"sSubfolder") sSubfolder_ = c.text;
        else if (n == u"iNameTemplate") iNameTemplate_ = IntValue(c.text);
        else if (n == u"iOverwriteMode") iOverwriteMode_ = IntValue(c.text);
        else if (n == u"sPrefix") sPrefix_ = c.text;
        else if (n == u"iFileType") iFileType_ = IntValue(c.text);
        else if (n == u"bResize") bResize_ = IntValue(c.text) == 1;
        else if (n == u"iResizeMode") iResizeMode_ = IntValue(c.text);
        else if (n == u"bShowDialog") bShowDialog_ = IntValue(c.text) == 1;
        else if (n == u"sLastLocations") setSLastLocations(c.text);
        // After every child, whatever it was: the dialog is shown, existing files are
        // numbered, and the slow resize modes are not restored.
        bShowDialog_ = true;
        iOverwriteMode_ = 1;
        // Stored modes 3, 4 and 5 all come back as 2, so the 2048 and 1024 pixel limits apply only
        // when the mode is changed after loading.
        if (iResizeMode_ >= 3) iResizeMode_ = 2;
    }
    return true;
}

// With the locations "/a", "/b:c" and "/d", the joined element holds "/a" and the list element
// holds all three. When the first location already contains ":", the joined element is empty.
QByteArray SaveSettings::toXml() const {
    // The old joined form holds the locations up to the first one that contains ":", so
    // an older reader never takes a wrong folder for the first one.
    QStringList joinable;
    for (const QString& l : locations_) {
        if (l.contains(u':')) break;
        joinable << l;
    }
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(4);
    w.writeStartDocument();
    w.writeStartElement(QLatin1String(kRoot));
    // Flags go through here as 1 or 0; on reading, 1 alone counts as true.
    auto integer = [&w](const char* name, int32_t v) {
        w.writeTextElement(QLatin1String(name), QString::number(v));
    };
    integer("iWhereMode", iWhereMode_);
    integer("bSubfolder", bSubfolder_ ? 1 : 0);
    w.writeTextElement(QLatin1String("sSubfolder"), sSubfolder_);
    integer("iNameTemplate", iNameTemplate_);
    integer("iOverwriteMode", iOverwriteMode_);
    w.writeTextElement(QLatin1String("sPrefix"), sPrefix_);
    integer("iFileType", iFileType_);
    integer("bResize", bResize_ ? 1 : 0);
    integer("iResizeMode", iResizeMode_);
    integer("bShowDialog", bShowDialog_ ? 1 : 0);
    w.writeTextElement(QLatin1String("sLastLocations"), joinable.join(u':'));
    w.writeStartElement(QLatin1String(kLocationsElement));
    for (const QString& l : locations_) w.writeTextElement(QLatin1String(kLocationElement), l);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// Logs each failure as a warning and also hands the reason to `why` when that is not null.
bool SaveSettings::save(QString* why) const {
    auto fail = [why](QString reason) {
        qWarning("Could not write document out... %s", qUtf8Printable(reason));
        if (why) *why = std::move(reason);
        return false;
    };
    // These are the free texts that toXml writes; the other values are numbers. They are tested
    // before the file is opened, so a refusal leaves the disk file as it was.
    QStringList strings{sSubfolder_, sPrefix_};
    strings += locations_;
    for (const QString& s : strings)
        if (!XmlCanHold(s))
            return fail(QStringLiteral("a text holds characters an XML file cannot store"));
    const QString path = pathForDataFile();
    if (path.isEmpty()) return fail(QStringLiteral("no folder for the settings file"));
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure on the
    // way leaves the earlier settings file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString()));
    const QByteArray xml = toXml();
    if (file.write(xml) != xml.size()) {
        // Fetched before cancelWriting(), which sets an error text of its own.
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(path, reason));
    }
    if (!file.commit())
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString()));
    return true;
}

QStringList SaveSettings::getSavedLocations() const { return locations_; }

void SaveSettings::setSavedLocations(const QStringList& locations) {
    locations_ = locations;
    // Same rule as SplitJoined: one empty entry at the front is dropped, later ones stay.
    if (!locations_.isEmpty() && locations_.first().isEmpty()) locations_.removeFirst();
}

// The joined form loses the borders of a folder that contains ":": "/b:c" handed back to
// setSLastLocations becomes "/b" and "c". getSavedLocations keeps such entries whole.
QString SaveSettings::sLastLocations() const { return locations_.join(u':'); }

void SaveSettings::setSLastLocations(const QString& v) { locations_ = SplitJoined(v); }

QString SaveSettings::saveLocation() const {
    if (iWhereMode_ != 0) return locations_.isEmpty() ? QString() : locations_.first();
    return selfFolder_;
}

// Kept in memory only: toXml does not write this folder and toDefault clears it. outPath does not
// use it either; it takes the folder from the source path.
void SaveSettings::setSaveLocation(const QString& folder) { selfFolder_ = folder; }

// Copies the settings that are stored in the file. The data file path, the folder given to
// setSaveLocation and the fixed JPEG quality stay as they are in this object.
void SaveSettings::makeEqualTo(const SaveSettings& other) {
    iWhereMode_ = other.iWhereMode_;
    bSubfolder_ = other.bSubfolder_;
    sSubfolder_ = other.sSubfolder_;
    iNameTemplate_ = other.iNameTemplate_;
    iOverwriteMode_ = other.iOverwriteMode_;
    sPrefix_ = other.sPrefix_;
    iFileType_ = other.iFileType_;
    bResize_ = other.bResize_;
    iResizeMode_ = other.iResizeMode_;
    bShowDialog_ = other.bShowDialog_;
    locations_ = other.locations_;
}

// Builds a sample name without touching the disk. For "/p/IMG_1.CR2", template 0 gives
// "IMG_1_Quenta.CR2"; template 1 with prefix "Trip" and file type 1 gives "Trip_001.jpg". An
// unknown template gives an empty string.
QString SaveSettings::getExampleString(const QString& sourcePath) const {
    const NameParts parts = SplitName(sourcePath);
    const QString ext = iFileType_ == 1 ? QStringLiteral("jpg") : parts.ext;
    switch (iNameTemplate_) {
    case 0: return WithExtension(parts.base + QStringLiteral("_Quenta"), ext);
    case 1: return WithExtension(sPrefix_ + QString::asprintf("_%03d", 1), ext);
    case 2: return WithExtension(parts.base + sPrefix_, ext);
    default: return {};
    }
}

QString SaveSettings::subfolderProblem() const {
    // A sub-folder that is switched off or empty is not used by outPath, so it is no problem
    // whatever it holds.
    if (!bSubfolder_ || sSubfolder_.isEmpty()) return {};
    return NameProblem(QStringLiteral("The sub-folder name"), sSubfolder_);
}

QString SaveSettings::prefixProblem() const {
    // Templates 1 and 2 are the ones that use the prefix. An empty prefix is allowed: template 1
    // then gives "_001" and template 2 the plain base name.
    if ((iNameTemplate_ != 1 && iNameTemplate_ != 2) || sPrefix_.isEmpty()) return {};
    return NameProblem(QStringLiteral("The name prefix"), sPrefix_);
}

// Creates no output file, so another process may take the name before the caller writes;
// reserveOutPath closes that gap. A configured sub-folder is created here as well.
QString SaveSettings::getOutPath(const QString& sourcePath, int32_t counter, QString* message) const {
    ReservedOutPath r = outPath(sourcePath, counter, Probe::Look);
    if (message) *message = r.message;
    return r.path;
}

ReservedOutPath SaveSettings::reserveOutPath(const QString& sourcePath, int32_t counter) const {
    return outPath(sourcePath, counter, Probe::Reserve);
}

// Finds the folder, then the sub-folder, then the name, and finally tries names on disk. Each step
// that fails ends the search with a message. `probe` decides whether trying a name just looks or
// also creates the file.
ReservedOutPath SaveSettings::outPath(const QString& sourcePath, int32_t counter, Probe probe) const {
    // The system calls take NUL-terminated paths, so a NUL inside would cut the path short and
    // point at a different file.
    if (sourcePath.isEmpty() || sourcePath.contains(QChar(0)))
        return None(QStringLiteral("The source path is empty or holds a NUL character"));
    const NameParts parts = SplitName(sourcePath);
    if (parts.base.isEmpty() && parts.ext.isEmpty())
        return None(QStringLiteral("The source path \"%1\" names no file").arg(sourcePath));

    // 1. The folder.
    QString folder;
    if (iWhereMode_ == 1) {
        if (locations_.isEmpty()) return None(QStringLiteral("No output folder is remembered"));
        folder = locations_.first();
        // A relative folder would depend on the current directory of the process, so it is
        // refused.
        if (folder.isEmpty() || folder.contains(QChar(0)) || !QDir::isAbsolutePath(folder))
            return None(QStringLiteral("The remembered output folder \"%1\" is not a full path").arg(folder));
    } else {
        // For a bare name such as "a.jpg" this is ".", the current directory.
        folder = QFileInfo(sourcePath).path();
    }
    if (!QFileInfo(folder).isDir())
        return None(QStringLiteral("The output folder \"%1\" does not exist").arg(folder));

    // 2. The sub-folder.
    if (bSubfolder_ && !sSubfolder_.isEmpty()) {
        // Must come before mkpath: it keeps a name like ".." or "a/b" from creating or choosing a
        // folder elsewhere.
        const QString problem = subfolderProblem();
        if (!problem.isEmpty()) return None(problem);
        folder += u'/' + sSubfolder_;
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
            return None(QStringLiteral("The sub-folder \"%1\" cannot be made").arg(folder));
    }

    // 3. The name.
    QString name;
    switch (iNameTemplate_) {
    case 0: name = parts.base + QStringLiteral("_Quenta"); break;
    // The counter is padded to three digits, not cut: 7 gives "_007" and 1234 gives "_1234".
    case 1: name = sPrefix_ + QString::asprintf("_%03d", counter); break;
    case 2: name = parts.base + sPrefix_; break;
    default: name = parts.base; break;
    }
    if (iNameTemplate_ == 1 || iNameTemplate_ == 2) {
        const QString problem = prefixProblem();
        if (!problem.isEmpty()) return None(problem);
    }
    if (name.isEmpty()) return None(QStringLiteral("The output name is empty"));
    const QString ext = iFileType_ == 1 ? QStringLiteral("jpg") : parts.ext;
    auto pathFor = [&](const QString& n) { return folder + u'/' + WithExtension(n, ext); };

    // 4 and 5. A free name, or what the overwrite mode makes of a taken one.
    QString reason;
    struct stat st {};
    auto take = [&](const QString& path) {
        return probe == Probe::Reserve ? Reserve(path, &reason) : Look(path, &reason, &st);
    };
    auto chosen = [](const QString& path, bool created) {
        ReservedOutPath r;
        r.path = path;
        // True just for a file this call has created; discardReservation relies on it to leave
        // files alone that were there before.
        r.created = created;
        return r;
    };
    const QString plain = pathFor(name);
    switch (take(plain)) {
    // When reserving, the empty file already exists at this point.
    case Entry::Free: return chosen(plain, probe == Probe::Reserve);
    case Entry::Error: return None(reason);
    case Entry::Taken: break;
    }
    if (iOverwriteMode_ == 2) return None(QStringLiteral("\"%1\" exists and is skipped").arg(plain));
    if (iOverwriteMode_ == 1) {
        // If "IMG_1_Quenta.jpg" is taken, "IMG_1_Quenta [001].jpg" is tried next, then "[002]" and
        // so on. When reserving, each try is itself the claim, so a name lost to another process
        // just moves the search on.
        for (int n = 1; n <= kMaxNumber; ++n) {
            const QString candidate = pathFor(name + QString::asprintf(" [%03d]", n));
            switch (take(candidate)) {
            case Entry::Free: return chosen(candidate, probe == Probe::Reserve);
            case Entry::Error: return None(reason);
            case Entry::Taken: break;
            }
        }
        return None(QStringLiteral("Every numbered name up to [%1] of \"%2\" is taken").arg(kMaxNumber).arg(plain));
    }
    // Overwrite: only a regular file, never through a link planted at the name.
    const QByteArray p = QFile::encodeName(plain);
    // Looked up again here because Reserve does not fill `st`. lstat reports a link as a link,
    // which the next test needs.
    if (::lstat(p.constData(), &st) != 0)
        return None(QStringLiteral("cannot check \"%1\": %2").arg(plain, SystemReason(errno)));
    if (S_ISLNK(st.st_mode))
        return None(QStringLiteral("\"%1\" is a symbolic link and is not overwritten").arg(plain));
    if (!S_ISREG(st.st_mode))
        return None(QStringLiteral("\"%1\" exists and is not a file").arg(plain));
    // The file belongs to the user, so it is not marked as created and discardReservation will not
    // remove it.
    return chosen(plain, false);
}

bool SaveSettings::discardReservation(const ReservedOutPath& reserved) {
    if (!reserved.created || reserved.path.isEmpty()) return false;
    const QByteArray p = QFile::encodeName(reserved.path);
    struct stat st {};
    // A non-zero size means output has been written, and a link or folder means the name now holds
    // something else; in these cases nothing is removed.
    if (::lstat(p.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
    return ::unlink(p.constData()) == 0;
}

// Modes 4 and 5 limit the longer side, the others limit the pixel count; an image within its limit
// is not enlarged. Results are cut to whole pixels.
QSizeF SaveSettings::getScaledSize(QSizeF size) const {
    auto whole = [](double v) { return std::isfinite(v) ? std::trunc(v) : 0.0; };
    double w = size.width();
    double h = size.height();
    const bool usable = std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0;
    // Infinite or NaN sides become 0 here, which also keeps the division below away from a zero
    // height.
    if (!bResize_ || !usable) return QSizeF(whole(w), whole(h));
    const double r = w / h;
    if (iResizeMode_ >= 4) {
        const double limit = iResizeMode_ == 5 ? 1024.0 : 2048.0;
        // Landscape: 6000 x 4000 in mode 4 has r = 1.5 and becomes 2048 x 1365. Portrait and
        // square images take the other branch: 3000 x 4000 in mode 5 becomes 768 x 1024.
        if (r > 1) {
            if (w > limit) {
                w = limit;
                h = limit / r;
            }
        } else if (h > limit) {
            h = limit;
            w = r * limit;
        }
    } else {
        // Mode 0 and any other value below 4 that is not listed get the budget of 10 million
        // pixels.
        const double budget = iResizeMode_ == 1   ? 5000000.0
                              : iResizeMode_ == 2 ? 2000000.0
                              : iResizeMode_ == 3 ? 1000000.0
                                                  : 10000000.0;
        if (w * h > budget) {
            // From w * h = budget and h = w / r follows w = sqrt(budget * r). In mode 1, 6000 x
            // 4000 gives sqrt(7500000) = 2738.6 and 1825.7, cut to 2738 x 1825.
            w = std::sqrt(budget * r);
            h = w / r;
        }
    }
    return QSizeF(std::trunc(w), std::trunc(h));
}

float SaveSettings::getJPEGQuality() const {
    // A quality set through setJPEGQuality goes before the values tied to the resize mode.
    if (bFixedJpegQuality_) return fJpegQuality_;
    // The lower qualities belong to the two side limits and apply only while resizing is on.
    if (bResize_) {
        if (iResizeMode_ == 4) return 0.85f;
        if (iResizeMode_ == 5) return 0.80f;
    }
    return 0.93f;
}

void SaveSettings::setJPEGQuality(float q) {
    // Values outside 0.1 to 1.0 switch back to the automatic quality, so passing 0 clears a fixed
    // one. NaN fails both comparisons and does the same.
    if (q >= 0.1f && q <= 1.0f) {
        bFixedJpegQuality_ = true;
        fJpegQuality_ = q;
    } else {
        bFixedJpegQuality_ = false;
        fJpegQuality_ = 0.0f;
    }
}
