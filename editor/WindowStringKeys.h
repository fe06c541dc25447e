// Every string-table key the editor window and its sheets look up, in one list:
// the window reads its texts through these names, and the resources test checks
// that the edition's tables hold each of them. A key belongs to the table
// "stringtable" unless said otherwise.
#pragma once

#include <cstddef>

struct WindowStringKey {
    enum Kind {
        Label,    // a few words beside a control, saying what it does to the photograph
        Item,     // a pop-up item or a radio-button caption
        Tooltip,  // one plain sentence
        Title,    // a window, sheet or button title
        Message,  // a status line or an alert's sentence
        Suffix,   // follows the product name directly: punctuation first, then sentences
    };
    const char* key;
    Kind kind;
    int placeholders = 0;  // the text carries %1 .. %placeholders, each once
    const char* table = "stringtable";
};

inline constexpr WindowStringKey kWindowStringKeys[] = {
    // View buttons.
    {"IDS_PREVIEW_FULL", WindowStringKey::Tooltip},
    {"IDS_SPLITVIEW", WindowStringKey::Tooltip},
    {"IDS_DOUBLEVIEW", WindowStringKey::Tooltip},
    {"IDS_TOGGLEHORVER", WindowStringKey::Tooltip},
    // The text shown while images are processed.
    {"Please Wait...", WindowStringKey::Message, 0, "Localizable"},
    // The preview's title over the single view.
    {"IDS_ZV_STATICTEXT_CLICKONPREVIEW", WindowStringKey::Message},
    // Preset buttons of the tweaks panel and the master strength.
    {"IDS_TOOLTIP_NEW", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_UPDATE", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_REMOVE", WindowStringKey::Tooltip},
    {"IDS_STRENGTH", WindowStringKey::Label},
    {"IDS_CUSTOM", WindowStringKey::Title},
    // Adjustment labels and their pop-up items and radio captions.
    {"IDS_OPACITY", WindowStringKey::Label},
    {"IDS_AUTO_CORRECT", WindowStringKey::Label},
    {"IDS_ZV_TINTCOMBO_LOW", WindowStringKey::Item},
    {"IDS_ZV_TINTCOMBO_MEDIUM", WindowStringKey::Item},
    {"IDS_ZV_TINTCOMBO_HIGH", WindowStringKey::Item},
    {"IDS_CONTRAST", WindowStringKey::Label},
    {"IDS_RADIO_CONTRAST_HIGH_STATIC", WindowStringKey::Item},
    {"IDS_RADIO_CONTRAST_HIGHDEFINITION_STATIC", WindowStringKey::Item},
    {"IDS_CHECK_SKINDEPTH_STATIC", WindowStringKey::Label},
    {"IDS_RADIO_SKINDEPTH_NORMAL_STATIC", WindowStringKey::Item},
    {"IDS_RADIO_SKINDEPTH_BRIGHT_STATIC", WindowStringKey::Item},
    {"IDS_FIDELITY", WindowStringKey::Label},
    {"IDS_ZV_DCF_STANDARD", WindowStringKey::Item},
    {"IDS_ZV_DCF_VIVID", WindowStringKey::Item},
    {"IDS_SHARPENING", WindowStringKey::Label},
    {"IDS_DETAILS", WindowStringKey::Label},
    {"IDS_CHECK_DEFLASH_STATIC", WindowStringKey::Label},
    {"IDS_LIGHT_DIFFUSION", WindowStringKey::Label},
    {"IDS_CHECK_CATCHLIGHT_STATIC", WindowStringKey::Label},
    {"IDS_CHECK_EYEENL_STATIC", WindowStringKey::Label},
    {"IDS_EXPOSURE", WindowStringKey::Label},
    {"IDS_VIBRANCY", WindowStringKey::Label},
    {"IDS_TINT_CORRECTION", WindowStringKey::Label},
    {"IDS_NOISE", WindowStringKey::Label},
    {"IDS_CHECK_SILKORA_STATIC", WindowStringKey::Label},
    {"IDS_INFRARED", WindowStringKey::Label},   // the skin-tone row in this edition
    {"IDS_SKIN_TONE", WindowStringKey::Label},  // the skin-tone row in the other editions
    {"IDS_CHECK_TEETH_STATIC", WindowStringKey::Label},
    {"IDS_FACE_CONTOURING", WindowStringKey::Label},
    {"IDS_CHECK_BLEMISH_STATIC", WindowStringKey::Label},
    {"IDS_AUTO_RED_EYE", WindowStringKey::Label},
    {"IDS_CHECK_EYECIRC_STATIC", WindowStringKey::Label},
    {"IDS_CHECK_EYEENH_STATIC", WindowStringKey::Label},
    {"IDS_CATCHLIGHT_UMBRELLA", WindowStringKey::Item},
    {"IDS_CATCHLIGHT_RINGLIGHT", WindowStringKey::Item},
    {"IDS_CATCHLIGHT_SOFTBOX", WindowStringKey::Item},
    {"IDS_CATCHLIGHT_BEAUTYDISH", WindowStringKey::Item},
    {"IDS_CATCHLIGHT_OUTDOORS", WindowStringKey::Item},
    {"IDS_SKIN_TONING", WindowStringKey::Label},
    {"IDS_BLUSH", WindowStringKey::Label},
    {"IDS_LIPSHARPEN", WindowStringKey::Label},
    {"IDS_SKIN_TONING_WHITE", WindowStringKey::Item},
    {"IDS_SKIN_TONING_PALE", WindowStringKey::Item},
    {"IDS_SKIN_TONING_WARM", WindowStringKey::Item},
    {"IDS_SKIN_TONING_TAN", WindowStringKey::Item},
    {"IDS_SKIN_TONING_FOUNDATION", WindowStringKey::Item},
    {"IDS_SFBMODE_FACE", WindowStringKey::Item},
    {"IDS_SFBMODE_BODY", WindowStringKey::Item},
    {"IDS_SMOOTH_SUBTLE", WindowStringKey::Item},
    {"IDS_SMOOTH_SOFTEN", WindowStringKey::Item},
    {"IDS_SMOOTH_EVEN", WindowStringKey::Item},
    {"IDS_LIPSHARPEN_FINE", WindowStringKey::Item},
    {"IDS_LIPSHARPEN_MEDIUM", WindowStringKey::Item},
    {"IDS_LIPSHARPEN_COARSE", WindowStringKey::Item},
    // The noise pop-up (one item per noise preset) and its status line.
    {"IDS_DEFAULT", WindowStringKey::Item},
    {"IDS_PORTRAIT", WindowStringKey::Item},
    {"IDS_ZV_NOISECOMBO_NIGHTSCENE", WindowStringKey::Item},
    {"IDS_ZV_NOISECOMBO_CAMERAPHONE", WindowStringKey::Item},
    {"IDS_ZV_NOISECOMBO_STRONGEST", WindowStringKey::Item},
    {"IDS_ZV_STATICTEXT_NOISEDETECTED", WindowStringKey::Message},
    {"IDS_ZV_STATICTEXT_NOISENOTDETECTED", WindowStringKey::Message},
    // Tooltips of the adjustment rows.
    {"IDS_TOOLTIP_OPACITY", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_CONTRAST", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_SKINDEPTH", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_FIDELITY", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_SHARPENING", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_DEFLASH", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_LIGHTDIFFUSION", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_CATCHLIGHT", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_EYEENL", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_EXPOSURE", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_VIBRANCE", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_TINTCORRECTION", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_NOISE", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_SILKORA", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_SKINTONE", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_TEETH", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_FACESLIM", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_BLEMISH", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_AUTOREDEYE", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_EYECIRC", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_EYEENH", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_BLUSH", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_LIPSHARPEN", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_SKINTONING", WindowStringKey::Tooltip},
    // The New/Update preset sheet and its alert.
    {"IDD_PRESETNEW_CAPTION", WindowStringKey::Title},
    {"IDD_PRESETNEW_LTEXT_IDC_STATIC_ENTERNAME", WindowStringKey::Label},
    {"IDD_PRESETNEW_LTEXT_IDC_STATIC_DESCRIPTION", WindowStringKey::Label},
    {"IDD_PRESETNEW_PUSHBUTTON_IDCANCEL", WindowStringKey::Title},
    {"IDD_PRESETNEW_DEFPUSHBUTTON_IDOK", WindowStringKey::Title},
    {"IDS_PRESET_ALREADY_EXISTS", WindowStringKey::Message},
    // The assign-preset sheet. Its status line is "IDS_ASSIGN_PRESET_STATUS" with
    // the assigned preset's name, or "IDS_ASSIGN_PRESET_STATUS_EMPTY"; with no
    // preset to choose from, a space and "IDS_ASSIGN_PRESET_CHOOSE_NOPRESETS" follow
    // (the tables trim their texts, so the space is the window's).
    {"IDD_ASSIGN_PRESET_CAPTION", WindowStringKey::Title},
    {"IDS_ASSIGN_PRESET_STATUS", WindowStringKey::Message, 1},
    {"IDS_ASSIGN_PRESET_STATUS_EMPTY", WindowStringKey::Message},
    {"IDS_ASSIGN_PRESET_CHOOSE_NOPRESETS", WindowStringKey::Message},
    {"IDS_ASSIGN_PRESET_CHOOSE", WindowStringKey::Message},
    // Several photographs: loading, the counter ("current of count") or its text
    // for an empty list, the file bar and the OK button.
    {"IDS_LOADING", WindowStringKey::Message},
    {"IDS_FILECOUNTER", WindowStringKey::Label, 2},
    {"IDS_NO_FILES", WindowStringKey::Label},
    {"IDS_TOOLTIP_FILEOPEN", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_FILECLOSE", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_FILECLOSEALL", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_FILECOPY", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_FILEPASTE", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_FILEPASTEALL", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_TURNLEFT", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_TURNRIGHT", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_TOFIRST", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_TOPREV", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_TONEXT", WindowStringKey::Tooltip},
    {"IDS_TOOLTIP_TOLAST", WindowStringKey::Tooltip},
    {"IDS_OK", WindowStringKey::Title, 0, "Localizable"},
    // A file dropped from the list (%1 its name, %2 why), and after OK the files not
    // written (%1 the "file: reason" lines).
    {"IDS_FILE_DROPPED", WindowStringKey::Message, 2},
    {"IDS_MSG_FILES_NOT_WRITTEN", WindowStringKey::Message, 1},
    // The open requests' alerts; the two "cannot load" texts are put right after the
    // product name.
    {"IDS_MSG_ANOTHER_INSTANCE_RUNNING", WindowStringKey::Message},
    {"IDS_MSG_CANNOT_LOAD_PSD", WindowStringKey::Suffix},
    {"IDS_MSG_CANNOT_LOAD", WindowStringKey::Suffix},
};

inline constexpr std::size_t kWindowStringKeyCount = sizeof(kWindowStringKeys) / sizeof(kWindowStringKeys[0]);
