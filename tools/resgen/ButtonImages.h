// The editor window's button images, drawn with QPainter for the window's black
// background: the image buttons (about, help, tutorials, file navigation, the file
// bar's "fileopen", "fileclose", "filecloseall", "filecopy", "filepaste",
// "filepasteall", "turnleft" and "turnright", OK, Save, Save All, Cancel) with
// their hover twins "<name>sel", the preset buttons "skinbn01" .. "skinbn17" with
// their pressed twins, and the page arrows
// "presets_prev" and "presets_next"; the About window's round close button
// "aboutCloseBtn" (24 x 24) with its hover twin "aboutCloseBtnsel"; and the tip
// bubble's images: the background "tooltip_bkg" (256 x 288), the check box
// "tooltip-check-off" / "tooltip-check-on" (15 x 15) and the close button
// "tooltip-close" / "tooltip-close-pressed" (118 x 30). Every image is written as
// <name>.png at the button's size in points and as <name>@2x.png at twice that.
#pragma once

#include <QImage>
#include <QList>
#include <QString>

struct BuiltInPreset {
    int uid = 0;
    QString name;
};

// The read-only presets of a preset file (uid and English name, in file order).
// False with `error` set when the file cannot be read or holds none.
bool ReadBuiltInPresets(const QString& path, QList<BuiltInPreset>* presets, QString* error);

struct ButtonImage {
    QString name;  // resource name without ".png"
    QImage image;  // drawn at `scale` pixels per point
};

// Every image at `scale` (1 or 2) pixels per point. The preset button of uid
// 300 + n is "skinbn%02d" with n; `presets` must hold uids 301 .. 317.
QList<ButtonImage> DrawButtonImages(const QList<BuiltInPreset>& presets, int scale, QString* error);

// Writes every image at 1x and 2x into `folder`; false with `error` on failure.
bool WriteButtonImages(const QList<BuiltInPreset>& presets, const QString& folder, QString* error);
