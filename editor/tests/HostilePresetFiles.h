// Damaged and hostile files given where a preset file is expected: entity
// expansions, external entities, broken and foreign documents.
#pragma once

#include <QByteArray>

#include <vector>

struct HostilePresetFile {
    const char* what;
    QByteArray data;
    // Well-formed XML that the document reader accepts (it holds no presets); the
    // import refuses it as not a preset file.
    bool wellFormed = false;
};

inline std::vector<HostilePresetFile> HostilePresetFiles() {
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE profiles [<!ENTITY a \"lol\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
        "<profiles><profile><name>&i;</name></profile></profiles>";
    return {
        {"billion laughs", laughs},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE profiles [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<profiles><profile><name>&x;</name></profile></profiles>"},
        {"external parameter entity",
         "<?xml version=\"1.0\"?><!DOCTYPE profiles [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>"
         "<profiles/>"},
        {"undeclared entity", "<profiles><profile><name>&x;</name></profile></profiles>"},
        {"cut short", "<profiles><profile><name>Cut</name><uid>900</uid></prof"},
        {"two roots", "<profiles/><profiles/>"},
        {"empty", ""},
        {"not XML", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"another XML file", "<?xml version=\"1.0\"?><html><body><p>profile</p></body></html>", true},
    };
}
