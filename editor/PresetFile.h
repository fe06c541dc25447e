// Preset files: the XML format that holds the built-in presets of an edition and
// the user's presets.
//
//   <profiles selectedprofile="name of the preset selected when written">
//     <profile>
//       <name/> <description/> <uid/> <redeye/> <readonly/> <ZVVersion/>
//       <correction> one text child per setting: "tintOn", "tintScale", ... </correction>
//     </profile>
//     ...
//   </profiles>
//
// Every "profile" element anywhere in the document is a preset, in document order;
// the writer puts them directly under the root. The settings children and their
// conversions are one table (PresetKeys), whose rows name the fields of the
// parameter record's field table (engine/ParametersFields.h); ranges come from there.
//
// Reading is defensive: a document with a document type declaration is refused (no
// entity of any kind is expanded, so neither an external file nor a recursive
// expansion can be reached), a file above kMaxPresetFileBytes is refused, and every
// value read is clamped to its field's range. A refused file yields a message that
// names it and no presets; it never touches anything else.
#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/ParametersFields.h"
#include "engine/Zentrova.h"

// The version every preset is written with.
inline constexpr int kPresetVersion = 2;

// Preset files are a few kilobytes; anything far larger is not one.
inline constexpr qint64 kMaxPresetFileBytes = 8 * 1024 * 1024;

// How one settings child is written and read.
enum class PresetForm : uint8_t {
    Boolean,       // "true" / "false"; true only for exactly "true"
    Integer,       // "%d"; the leading decimal integer of the text
    Percent,       // field x 100 truncated as an integer; read as a number / 100
    Real,          // "%1.2f"; read as a decimal number
    Shifted,       // field + 1; read n < 1 -> readBelowOne, else n - 1
    AtLeastOne,    // as itself; read n > 0 -> n, else 1
    DynamicRange,  // as itself; read n in 0..2 -> n, else 0
};

struct PresetKey {
    const char* child;  // element name in the file
    const char* field;  // member of ParametersZV (a row of the field table)
    PresetForm form;
    int readBelowOne;   // Shifted only: the value a text below 1 reads as
};

// The children of "correction", in the order the writer creates them.
std::span<const PresetKey> PresetKeys();

// The field-table row of a key (never null for a row of PresetKeys).
const ZVField& PresetKeyField(const PresetKey& key);

// Noise settings of older files, read before the current names.
inline constexpr const char* kOldNoiseStrength = "filterNoiseStrength";
inline constexpr const char* kOldNoiseDetail = "filterNoiseDetails";

// ---- Child values of an element (the first child element of the given name) ----

// The child's text, or nullopt when there is no such child.
std::optional<QString> PresetChildText(const QDomElement& parent, const QString& name);
bool PresetBooleanValue(const QDomElement& parent, const QString& name);
int PresetIntValue(const QDomElement& parent, const QString& name);
double PresetDoubleValue(const QDomElement& parent, const QString& name);

// Set the text of the first child of that name, appending the child when missing.
void SetPresetStringValue(QDomElement& parent, const QString& name, const QString& value);
void SetPresetBooleanValue(QDomElement& parent, const QString& name, bool value);
void SetPresetIntValue(QDomElement& parent, const QString& name, int value);
void SetPresetFloatValue(QDomElement& parent, const QString& name, double value);

// Text conversions of the format, exposed for the tests.
int ParsePresetInteger(const QString& text);   // leading integer, saturated to int32; 0 without one
double ParsePresetNumber(const QString& text); // leading decimal real; 0 without one

// ---- One preset ----

// What a profile element says about the preset besides its settings.
struct PresetHeader {
    QString name;
    QString description;
    int uid = 0;
    bool readOnly = false;
    int version = 0;
};

PresetHeader ReadPresetHeader(const QDomElement& profile);
void WritePresetHeader(QDomElement& profile, const PresetHeader& header);

// Reads "redeye" and every "correction" child into p, with the conversions of the
// table, the older noise names first, every value clamped to its field's range.
// Adds an empty "correction" child when the profile has none. Fields the file does
// not carry are left as they are in p.
void ReadPresetSettings(QDomElement& profile, ParametersZV& p);

// The rules that follow reading: a preset older than the current version has full
// opacity whatever it stored.
void ApplyPresetVersionRules(ParametersZV& p, int version);

// Writes "redeye" and every "correction" child of the table from p. Existing
// children keep their place and get new text; missing ones are appended in table
// order; children the table does not know stay.
void WritePresetSettings(QDomElement& profile, const ParametersZV& p);

// A whole preset read from an element: header, then a default record with the
// settings read into it, the version rules applied and the master strength neutral.
struct PresetValues {
    PresetHeader header;
    ParametersZV params;
};
PresetValues ReadPresetValues(QDomElement& profile);

// ---- Documents ----

// A parsed preset file.
struct PresetDocument {
    QDomDocument document;
    bool hasSelectedProfile = false;  // the root carries "selectedprofile"
    QString selectedProfile;
    std::vector<QDomElement> profiles;  // every "profile" element, document order
};

// Parses file data. On failure answers nullopt and, when error is given, a message
// that starts with fileName ("UserPresets.xml: not well-formed XML at line 3: ...").
std::optional<PresetDocument> ParsePresetDocument(const QByteArray& data, const QString& fileName,
                                                  QString* error = nullptr);

// Reads and parses a file; the message names the file's path.
std::optional<PresetDocument> ReadPresetDocument(const QString& path, QString* error = nullptr);

// Every preset of a file, read as ReadPresetValues reads one.
std::optional<std::vector<PresetValues>> ReadPresetFile(const QString& path, QString* error = nullptr);

// A new document: root "profiles" with an empty "selectedprofile".
QDomDocument NewPresetDocument();

// The document pretty-printed, one element per line, with an XML declaration.
QByteArray SerializePresetDocument(const QDomDocument& document);

// Writes the document atomically (a temporary file that replaces the target only
// when complete). On failure the old file stays and error says why, naming path.
bool WritePresetDocument(const QDomDocument& document, const QString& path, QString* error = nullptr);

// ---- Presets as the editor holds them ----

class ZentrovaParams;

// A preset read from a profile element: header, record (over a default record),
// the version rules, the master strength neutral, and a detached copy of the
// element kept by the preset.
std::unique_ptr<ZentrovaParams> PresetFromElement(QDomElement profile);

// Every preset of a file, as PresetFromElement makes them.
std::optional<std::vector<std::unique_ptr<ZentrovaParams>>> ReadPresetsFromFile(const QString& path,
                                                                                  QString* error = nullptr);

// The preset's element, rewritten first when the preset is editable and marked
// updated: header and settings from a copy of the record with the acting master
// strength applied, so the file holds the values as they act. Writing clears the
// preset's modified and updated marks. A preset without an element gets a new
// one. Otherwise the element is answered as it is (null for a preset that has
// none).
QDomElement ElementWithSettings(ZentrovaParams& preset);

// Drops unsaved changes: when the preset is modified, reads "redeye" and the
// settings again from its element (the version rules of the element's version
// applied) and clears the mark. Name, description, flags, uid, version and the
// master strength stay as they are. An unmodified preset is left alone.
void RestoreFromXMLFile(ZentrovaParams& preset);
