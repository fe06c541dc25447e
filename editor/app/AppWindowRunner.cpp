/*
 * Runs the editor window over a list of photographs and turns the outcome into an optional number,
 * and shows messages in a box with one button. The plugin gets its files and quality before the
 * window looks for a readable one, and the outcome is read from the window after showWindow.
 */
#include "editor/app/AppWindowRunner.h"

#include <QMessageBox>
#include <QPushButton>

#include "editor/Presets.h"
#include "editor/ProductDefines.h"
#include "editor/ScreenPlacement.h"
#include "editor/StringTable.h"
#include "editor/ZentrovaController.h"
#include "editor/ZentrovaPlugin.h"
#include "editor/ZentrovaPluginWindow.h"

std::optional<int> AppWindowRunner::showEditor(ZentrovaController* controller, const QStringList& paths,
                                               float jpegQuality) {
    ZentrovaPluginWindow* window = ZentrovaPluginWindow::createFor(controller);
    ZentrovaPlugin* plugin = controller->pluginController();
    // Each file starts from the preset current now.
    plugin->setFileList(paths);
    plugin->setJpegQ(jpegQuality);
    // No value: none of the files could be read, and the window is never shown.
    if (!window->loadFirstReadableFile()) return std::nullopt;
    PlaceOnPrimaryScreen(window);
    controller->presets()->setPluginDidLoad();
    window->showWindow();
    // Cancelling is tested first, so a cancelled run gives 1 even if some writes failed; otherwise
    // 2 tells of failed writes.
    if (window->wasCancelled()) return 1;
    return window->writeFailures().empty() ? 0 : 2;
}

void AppWindowRunner::showAlert(const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Warning, title, message);
    box.setObjectName(QStringLiteral("appAlert"));
    // A file name holding "<" or "&" must appear as written, not be read as rich text.
    box.setTextFormat(Qt::PlainText);
    const QString ok = StringTable::forEdition(QString::fromLatin1(kOrcadaLRBundleID), StringTable::kLocalizable)
                           .text(QStringLiteral("IDS_OK"));
    QPushButton* button = box.addButton(ok, QMessageBox::AcceptRole);
    box.setDefaultButton(button);
    box.exec();
}
