// The presets panel of the editor window: nine preset buttons a page in a 3 x 3
// grid, the page caption between the previous- and next-page buttons, and the
// two sheets that the buttons and the window's New and Update buttons open.
//
// Buttons. Each preset button carries its place on the page as the dynamic
// property "tag" (1..9) and is a direct child of buttonsContainer(); lookups by
// tag walk those children. On page m the button tagged t selects the preset
// whose uid is Presets::presetUidForButton(t, m): in this edition 300 + 8m + t,
// so button 9 of the first page and button 1 of the second both carry uid 309.
// A button shows its edition's image ("skinbn%02d" here) and, while pressed or
// lit, the "...sel" twin, both looked up through the edition's resources; a
// missing image leaves the button without one. Its tooltip is the description of
// the built-in preset it selects.
//
// Clicks. The first click starts a 500 ms single-shot timer; a second click
// while it runs marks a double click. When the timer fires a double click first
// asks for the tweaks panel (tweaksPanelRequested()), then the button acts
// (presetButtonPressed): it selects its preset unless that one is current already
// or missing, in which case the buttons are refreshed and a button tagged 9 or
// more opens the assign-preset sheet. A third click before the timer fires
// leaves the running timer alone and counts as a single click. A right click
// opens the assign-preset sheet at once.
//
// Lit buttons follow the preset list's selection: every button whose uid is the
// selected preset's is on, all others off. updatePresetButtons with turnpage
// first brings the preset forward: the shown page stays when one of its buttons
// carries the uid, else the first page that does is shown; a uid no button
// carries changes no page.
//
// Pages. The page count and the shown page are the library's numPresetsModes and
// presetsMode; pageCountFor() gives the count the window sets when it opens. The
// buttons get their images, tooltips and page caption with the first page turn:
// the window sets the count and then calls customizePresetPages().
//
// The window's part: connect tweaksPanelRequested() to showing the tweaks panel,
// its New and Update buttons to openSheet() and updatePreset(), and place the
// master-strength group with insertTopGroup(). Preset and page buttons take no
// keyboard focus, so the window's key map sees the keys.
//
// Main thread only.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "editor/PresetSheets.h"
#include "editor/Presets.h"
#include "editor/RightClickButton.h"

class QLabel;
class QVBoxLayout;
class ZVHoverButton;

// A preset button: checkable, but only the panel changes its state (a click does
// not toggle it); shows the alternate image while pressed or on.
class PresetButton : public RightClickButton {
    Q_OBJECT
public:
    PresetButton(int tag, QWidget* parent = nullptr);

    int tag() const;

    // Loads <normalName>.png and <selName>.png (with their @2x versions) of the
    // edition of `bundleID`; a missing file leaves that image empty.
    void setImageNames(const QString& normalName, const QString& selName, const QString& bundleID);
    QString imageName() const { return m_imageName; }
    QString selImageName() const { return m_selImageName; }
    const QIcon& normalImage() const { return m_normal; }
    const QIcon& selImage() const { return m_sel; }
    // Whether the alternate image is the one shown.
    bool showsSelImage() const { return m_showsSel; }

protected:
    void nextCheckState() override {}

private:
    void refreshImage();

    QString m_imageName, m_selImageName;
    QIcon m_normal, m_sel;
    QSize m_imageSize;
    bool m_showsSel = false;
};

class PresetsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButtonsPerPage = 9;
    static constexpr int kDoubleClickMs = 500;

    PresetsPanel(Presets* presets, Presets::TextLookup text, QWidget* parent = nullptr);
    ~PresetsPanel() override;

    Presets* presets() const { return m_presets; }

    // --- Edition table ----------------------------------------------------------
    // Pages of preset buttons: 2 in this edition, 1 in the other single-purpose
    // editions, 5 in the complete ones.
    static int pageCountFor(const ProductDefines& product);
    // The page shown after one step forward or back from `page` of `pages`
    // (the exposure and eyes editions always show their one page, 1 and 2).
    static int pageAfterStep(const ProductDefines& product, int pages, int page, bool forward);
    // The image of button `tag` on `page` ("skinbn01"; the alternate adds "sel").
    static QString presetImageName(const ProductDefines& product, int page, int tag);
    // The caption of `page` ("Orcada I", "Orcada II", ...).
    static QString pageCaption(const ProductDefines& product, int page);

    // --- Parts --------------------------------------------------------------------
    // The container whose direct children are the preset buttons.
    QWidget* buttonsContainer() const { return m_container; }
    // The direct child of the container with `tag`, or null.
    PresetButton* presetButton(int tag) const;
    QList<PresetButton*> presetButtons() const;
    QLabel* tfPresetsMode() const { return m_caption; }
    ZVHoverButton* btnPresetsPrev() const { return m_prev; }
    ZVHoverButton* btnPresetsNext() const { return m_next; }
    // Places a group (the master-strength group) at the top of the panel, above
    // the buttons; the panel takes it over as a child.
    void insertTopGroup(QWidget* group);
    QTimer* doubleClickTimer() { return &m_doubleClickTimer; }
    PresetNameSheet* presetSheet() const { return m_nameSheet; }
    AssignPresetSheet* assignSheet() const { return m_assignSheet; }

    // --- Pages ------------------------------------------------------------------------
    // One page forward or back; loads the buttons' images, the caption and the
    // tooltips, then refreshes the lit buttons.
    void SwitchPresetButtons(bool forward);
    void switchPresetButtons() { SwitchPresetButtons(true); }
    void clickedPresetsPrev() { SwitchPresetButtons(false); }
    void clickedPresetsNext() { SwitchPresetButtons(true); }
    // Shows page `page` (modulo the page count).
    void switchPresetButtonsToPage(int page);
    // The window's preparation of the pages: the first page, then the current
    // preset's page brought forward and its buttons lit. The library's page count
    // must be set first.
    void customizePresetPages();
    void updatePresetNavText(int page);
    void addPresetButtonsToolTips();
    // The page that brings `uid` forward: the shown one when one of its buttons
    // carries it, else the first that does; -1 when no button carries it.
    int pageForUid(int uid) const;

    // --- Buttons ----------------------------------------------------------------------
    void clickedPresetButton(PresetButton* button);
    // The double-click timer's end (public so a caller can drive it).
    void timerFired();
    void presetButtonPressed();
    void rightClickedCustomButton(PresetButton* button);
    // Lights the buttons carrying `preset`'s uid (none for null); with turnpage,
    // first brings its page forward.
    void updatePresetButtons(const ZentrovaParams* preset, bool turnpage = false);
    void displayAssignPresets(PresetButton* button, bool rightClick);

    // --- Sheets and selection -------------------------------------------------------
    // The window's New and Update buttons.
    void openSheet() { m_nameSheet->openSheet(); }
    void updatePreset() { m_nameSheet->updatePreset(); }
    // Shows a preset's settings through the library (multi-file editing), then
    // refreshes the lit buttons.
    void selectPresetInController(const ZentrovaParams& preset, QObject* observer = nullptr);

Q_SIGNALS:
    // A double click on a preset button: the window shows its tweaks panel.
    void tweaksPanelRequested();
    // The shown page changed (after a step or a jump).
    void pageChanged(int page);

private:
    Presets* m_presets;
    Presets::TextLookup m_text;
    QVBoxLayout* m_layout;
    QWidget* m_container;
    QLabel* m_caption;
    ZVHoverButton* m_prev;
    ZVHoverButton* m_next;
    PresetNameSheet* m_nameSheet;
    AssignPresetSheet* m_assignSheet;
    QTimer m_doubleClickTimer;
    int m_dblTimerOn = 0;
    int m_isDoubleClick = 0;
    QPointer<PresetButton> m_currSender;
};
