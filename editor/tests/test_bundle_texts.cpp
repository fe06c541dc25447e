// The editor window of the filter host's edition shows no raw string-table key: every
// text, title and tool tip of its widgets, shown or on a hidden panel, is a looked-up
// text (a key the tables lack would show as the key itself). Its OK button is the
// bundle's "bnok" and it has no file navigation.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "editor/Presets.h"
#include "editor/ProductDefines.h"
#include "editor/StringTable.h"
#include "editor/ZVHoverButton.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaPluginWindow.h"
#include "editor/tests/WidgetTestApp.h"

namespace {

// Returns one line per hit, made of the object name, the kind of text and the first key found in
// it, so a failure names the widget to look at. An empty list means no raw key was found.
QStringList RawKeys(QWidget* root) {
    static const QRegularExpression key(QStringLiteral("\\b(IDS|IDD|IDC)_[A-Z0-9_]+"));
    QStringList found;
    auto check = [&](QWidget* w, const QString& text, const char* what) {
        const QRegularExpressionMatch m = key.match(text);
        if (m.hasMatch())
            found << QStringLiteral("%1 %2: %3").arg(w->objectName(), QLatin1String(what), m.captured(0));
    };
    // The search goes down the whole tree and takes hidden widgets too, so panels that are not on
    // screen are covered. It leaves out the widget it starts from, which is why the root is put in
    // front.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        check(w, w->windowTitle(), "title");
        check(w, w->toolTip(), "tool tip");
        if (auto* l = qobject_cast<QLabel*>(w)) check(w, l->text(), "text");
        if (auto* b = qobject_cast<QAbstractButton*>(w)) check(w, b->text(), "text");
        if (auto* g = qobject_cast<QGroupBox*>(w)) check(w, g->title(), "title");
    }
    return found;
}

}  // namespace

TEST(BundleTexts, TheFilterHostsEditorShowsOnlyLookedUpTextsAndItsOwnOkButton) {
    WidgetTestApp();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    UseUserFoldersIn(home);
    ZentrovaController controller(QString::fromLatin1(kOrcadaPSBundleID), nullptr);
    controller.presets()->load();
    ZentrovaPluginWindow* window = ZentrovaPluginWindow::createFor(&controller);
    window->resize(1200, 800);
    QStringList shown, tweaks;
    // Starts as true so that a lambda that never ran fails the test; the two empty lists alone
    // would pass.
    bool fileControls = true;
    // The zero timer fires only once an event loop runs, and that has to happen inside showWindow,
    // because the expectations after that call read what the lambda stored. The lambda ends by
    // ordering the window out through its cancel button.
    QTimer::singleShot(0, window, [&] {
        shown = RawKeys(window);
        window->clickedTabTweaks();
        tweaks = RawKeys(window);
        fileControls = window->showFileControls();
        window->orderOut(window->cancelButton());
    });
    window->showWindow();
    EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(tweaks.isEmpty()) << tweaks.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(fileControls);
    EXPECT_FALSE(window->isStandAloneBuild());
    ZVHoverButton ok, save;
    ok.setNormalImageName(QStringLiteral("bnok"), QStringLiteral("bnoksel"), QString::fromLatin1(kOrcadaPSBundleID));
    save.setNormalImageName(QStringLiteral("bnsave"), QStringLiteral("bnsavesel"), QString::fromLatin1(kOrcadaPSBundleID));
    // Two missing images would compare equal, and so would two identical ones. The equality check
    // on the window's button means something only once both cases are ruled out.
    ASSERT_FALSE(ok.normalImage().isNull());
    ASSERT_NE(ok.normalImage().toImage(), save.normalImage().toImage());
    EXPECT_EQ(window->okButton()->normalImage().toImage(), ok.normalImage().toImage());
    // Environment variables outlive the test, while the temporary folder is deleted with home, so
    // neither may be left pointing into it.
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(BundleTexts, TheNotEnoughMemoryAlertSaysWhatToDo) {
    // A missing key would come back as the key itself. The search is case-sensitive, so the
    // upper-case MEMORY in the key does not satisfy the check for "memory".
    const QString text = StringTable::forEdition(QString::fromLatin1(kOrcadaPSBundleID))
                             .text(QStringLiteral("IDS_MSG_NOT_ENOUGH_MEMORY_PS"));
    EXPECT_TRUE(text.contains(QStringLiteral("memory"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Close other documents"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("selection"))) << text.toStdString();
}
