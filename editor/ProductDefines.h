// The edition record: every edition-dependent decision of the editor (features
// and controls, window layout, About texts, update location, help file, usage
// edition) reads the ProductDefines of the bundle identifier the editor runs
// under. OrcadaLR runs as "com.kestrelon.orcada.LRplugin", OrcadaBundle as
// "com.kestrelon.orcada.PSBundle"; both are the skin and face edition. The other
// rows let the same sources serve the family's other editions.
//
// The update locations and the tutorials pages are build settings (CMake cache
// variables ORCADA_UPDATE_URL_<EDITION>, ORCADA_TUTORIALS_URL_APP,
// ORCADA_TUTORIALS_URL_PLUGIN and ORCADA_PRODUCT_PAGE_URL, https only; see
// editor/CMakeLists.txt).
#pragma once

#include <QString>

struct ProductDefines {
    bool SEGMENTED = false;  // one of the three single-purpose editions
    bool isLUMETRA = false;  // exposure edition
    bool isBRIVANE = false;  // eyes edition
    bool isORCADA = false;   // skin and face edition (this system)
    QString PRODUCTNAME;
    QString PRODUCTNAME_SHORT;
    QString PRODUCTID;
    QString UPDATE_URL;  // the edition's update descriptor; empty for none
    // The maker's tutorials page that the window's tutorials button opens: the
    // stand-alone application's page for the LRplugin identifier, the plug-in's for
    // the PSBundle one; empty where the edition has none.
    QString TUTORIALS_URL;
    // The maker's product page, the About window's link; empty where the edition has none.
    QString PRODUCT_PAGE_URL;
    QString EDITION;     // edition code for usage reporting
    QString bundleID;    // the identifier looked up; every resource lookup uses it
    QString PLUGIN_BUNDLE_ID;
    QString COCOA_BUNDLE_NAME;
    QString pdfhelpfilename = QStringLiteral("user_guide");  // help file resource (type "pdf")
    QString AboutSubtitleResourceId;  // string-table key of the About subtitle
    QString buttonPrefix;

    // The record of `bundleID`, compared case-sensitively with the table's
    // identifiers. An identifier outside the table logs
    // "ProductDefines: unsupported bundleID" (a warning) and gives a record with
    // empty texts, every flag off and the help file "user_guide". Never fails.
    static ProductDefines productDefinesForBundleID(const QString& bundleID);

    // 1 exposure, 2 eyes, 3 skin and face, 0 otherwise: the edition code
    // ParametersZV::DisableUnsupported takes.
    int getPresetsType() const;
};

// The two identifiers of this edition.
inline constexpr const char* kOrcadaLRBundleID = "com.kestrelon.orcada.LRplugin";
inline constexpr const char* kOrcadaPSBundleID = "com.kestrelon.orcada.PSBundle";
