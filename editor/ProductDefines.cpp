// The edition table (see ProductDefines.h).
#include "editor/ProductDefines.h"

#include <QtGlobal>

// The update locations and tutorials pages come from the build (editor/CMakeLists.txt).
#if !defined(ORCADA_UPDATE_URL_LUMETRA) || !defined(ORCADA_TUTORIALS_URL_APP) || !defined(ORCADA_TUTORIALS_URL_PLUGIN) || \
    !defined(ORCADA_PRODUCT_PAGE_URL)
#error "ORCADA_UPDATE_URL_<EDITION>, ORCADA_TUTORIALS_URL_APP/PLUGIN and ORCADA_PRODUCT_PAGE_URL are set by the build"
#endif

namespace {

// One row of the table below. Rows are filled by position, so adding or moving a field means
// changing every row in step, and two neighbouring strings exchanged by mistake would still
// compile. A row with two identifiers describes one edition delivered in two forms, which share
// everything except the edition code and the tutorials page.
struct Edition {
    // The second entry is nullptr when the edition has a single identifier, so it must be tested
    // before use.
    const char* ids[2];  // identifiers; the second, when present, is the LRplugin one
    // At most one of the three is... flags is set in a row, and getPresetsType() depends on them.
    // SEGMENTED is true in exactly the rows that have two identifiers.
    bool isLUMETRA, isBRIVANE, isORCADA, SEGMENTED;
    const char* PRODUCTNAME;
    const char* PRODUCTNAME_SHORT;
    const char* PRODUCTID;
    const char* PLUGIN_BUNDLE_ID;
    const char* COCOA_BUNDLE_NAME;
    const char* EDITION;     // the one code, or for a segmented edition its "-PS" code
    // nullptr in the rows with a single identifier; the lookup then uses EDITION.
    const char* EDITION_LR;  // a segmented edition's "-LR" code, for its LRplugin identifier
    const char* pdfhelpfilename;
    const char* AboutSubtitleResourceId;
    const char* buttonPrefix;
    const char* UPDATE_URL;
    const char* TUTORIALS_URL_PS;  // the plug-in's tutorials page; "" for none
    const char* TUTORIALS_URL_LR;  // the stand-alone application's; "" for none
    const char* PRODUCT_PAGE_URL;  // the maker's product page; "" for none
};

// Compared in this order, case-sensitively; the first match fills the record.
constexpr Edition kEditions[] = {
    {{"com.kestrelon.lumetra.PSBundle", "com.kestrelon.lumetra.LRplugin"}, true, false, false, true,
     "Lumetra Plug-in", "Lumetra", "Exposure", "com.kestrelon.lumetra.PSPlugin", "LumetraBundle", "Exposure-PS",
     "Exposure-LR", "user_guide", "IDS_ABOUT_SUBTITLE_EXPOSURE", "exposure", ORCADA_UPDATE_URL_LUMETRA, "", "", ""},
    {{"com.kestrelon.brivane.PSBundle", "com.kestrelon.brivane.LRplugin"}, false, true, false, true,
     "Brivane Plug-in", "Brivane", "Eyes", "com.kestrelon.brivane.PSPlugin", "BrivaneBundle", "Eyes-PS", "Eyes-LR",
     "user_guide", "IDS_ABOUT_SUBTITLE_EYES", "eyes", ORCADA_UPDATE_URL_BRIVANE, "", "", ""},
    {{kOrcadaPSBundleID, kOrcadaLRBundleID}, false, false, true, true, "Orcada Plug-in", "Orcada", "Skin",
     "com.kestrelon.orcada.PSPlugin", "OrcadaBundle", "Skin-PS", "Skin-LR", "user_guide",
     "IDS_ABOUT_SUBTITLE_SKIN", "skin", ORCADA_UPDATE_URL_ORCADA, ORCADA_TUTORIALS_URL_PLUGIN,
     ORCADA_TUTORIALS_URL_APP, ORCADA_PRODUCT_PAGE_URL},
    {{"com.kestrelon.forgeline", nullptr}, false, false, false, false, "Forgeline", "Forgeline", "ZVFGV2", "", "",
     "FG", nullptr, "user_guide", "IDS_ABOUT_SUBTITLE_FG", "", ORCADA_UPDATE_URL_FORGELINE, "", "", ""},
    {{"com.kestrelon.zentrova.quenta", nullptr}, false, false, false, false, "Quenta by Zentrova", "Quenta", "ZVVX",
     "", "", "Quenta", nullptr, "QuentaUserGuide", "IDS_ABOUT_SUBTITLE_LR", "", ORCADA_UPDATE_URL_QUENTA, "", "", ""},
    {{"com.kestrelon.zentrova.LRplugin.v2", nullptr}, false, false, false, false, "Zentrova Lightroom Plug-in v2",
     "Zentrova", "LRV2", "com.kestrelon.zentrova.PSPlugin.v2", "ZentrovaPSBundlev2", "LR", nullptr,
     "ZentrovaPluginHelp", "IDS_ABOUT_SUBTITLE_LR", "", ORCADA_UPDATE_URL_ZENTROVA_LR_V2, "", "", ""},
    {{"com.kestrelon.zentrova.PSBundle.v2", nullptr}, false, false, false, false, "Zentrova Photoshop Plug-in v2",
     "Zentrova", "PSV2", "com.kestrelon.zentrova.PSPlugin.v2", "ZentrovaPSBundlev2", "PS", nullptr,
     "ZentrovaPluginHelp", "IDS_ABOUT_SUBTITLE_PS", "", ORCADA_UPDATE_URL_ZENTROVA_PS_V2, "", "", ""},
    // The maker's desktop application: nothing here looks it up; a name only.
    {{"com.kestrelon.zentrova.desktop", nullptr}, false, false, false, false, "Zentrova", "", "", "", "", "",
     nullptr, "", "", "", "", "", "", ""},
};

// Converts a table string to a QString. The two fields that may be nullptr, the second identifier
// and EDITION_LR, are tested by the caller beforehand.
QString Text(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// Walks the table until one of a row's identifiers equals `bundleID` exactly, then copies that row
// into the result. Which of the two matched matters only for TUTORIALS_URL and EDITION: the first
// row's identifiers give "Exposure-PS" and "Exposure-LR" but the same PRODUCTNAME and UPDATE_URL.
ProductDefines ProductDefines::productDefinesForBundleID(const QString& bundleID) {
    ProductDefines p;
    // Set before the search, so the result carries the requested identifier even when no row
    // matches.
    p.bundleID = bundleID;
    for (const Edition& e : kEditions) {
        const bool isPS = bundleID == QLatin1String(e.ids[0]);
        // The null test comes first because a QLatin1String made from nullptr is empty and would
        // equal an empty `bundleID`, matching a row that has no second identifier.
        const bool isLR = e.ids[1] != nullptr && bundleID == QLatin1String(e.ids[1]);
        if (!isPS && !isLR) continue;
        p.SEGMENTED = e.SEGMENTED;
        p.isLUMETRA = e.isLUMETRA;
        p.isBRIVANE = e.isBRIVANE;
        p.isORCADA = e.isORCADA;
        p.PRODUCTNAME = Text(e.PRODUCTNAME);
        p.PRODUCTNAME_SHORT = Text(e.PRODUCTNAME_SHORT);
        p.PRODUCTID = Text(e.PRODUCTID);
        p.UPDATE_URL = Text(e.UPDATE_URL);
        // isLR means that the second identifier matched, not that the name mentions LR. The row
        // whose only identifier ends in "LRplugin.v2" therefore takes its page from
        // TUTORIALS_URL_PS.
        p.TUTORIALS_URL = Text(isLR ? e.TUTORIALS_URL_LR : e.TUTORIALS_URL_PS);
        p.PRODUCT_PAGE_URL = Text(e.PRODUCT_PAGE_URL);
        p.EDITION = Text(isLR && e.EDITION_LR != nullptr ? e.EDITION_LR : e.EDITION);
        p.PLUGIN_BUNDLE_ID = Text(e.PLUGIN_BUNDLE_ID);
        p.COCOA_BUNDLE_NAME = Text(e.COCOA_BUNDLE_NAME);
        p.pdfhelpfilename = Text(e.pdfhelpfilename);
        p.AboutSubtitleResourceId = Text(e.AboutSubtitleResourceId);
        p.buttonPrefix = Text(e.buttonPrefix);
        return p;
    }
    // An unknown identifier is not fatal: the caller gets a record with only bundleID filled in
    // and the other fields at their defaults. The warning leaves out the identifier itself, so
    // look at the record's bundleID when tracing one.
    qWarning("ProductDefines: unsupported bundleID");
    return p;
}

// Maps the edition flags to a number, testing them in order, so the first one set would win. The
// table sets no more than one per row, and the rows with none of them set give 0.
int ProductDefines::getPresetsType() const {
    if (isLUMETRA) return 1;
    if (isBRIVANE) return 2;
    if (isORCADA) return 3;
    return 0;
}
