// The stand-alone application's window runs: the editor window over a list of
// photographs, placed on the primary screen and run modally, and the alerts.
#pragma once

#include "editor/app/ZentrovaLRAppDelegate.h"

class AppWindowRunner final : public EditorWindowRunner {
public:
    std::optional<int> showEditor(ZentrovaController* controller, const QStringList& paths,
                                  float jpegQuality) override;
    // A QMessageBox named "appAlert" with one button titled by "IDS_OK".
    void showAlert(const QString& title, const QString& message) override;
};
