// resgen: draws the editor's button images and lays out the user guide, for the
// build's copy of an edition's resources.
//
//   resgen images <SystemPresets.xml> <output folder>
//   resgen guide <guide.md> <image folder> <output.pdf>
//
// Runs without a display (the offscreen platform); exits 1 with a message on any
// error, leaving no partial PDF.
#include "tools/resgen/ButtonImages.h"
#include "tools/resgen/UserGuide.h"

#include <QFile>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString error;
    bool ok = false;
    if (args.size() == 4 && args[1] == QLatin1String("images")) {
        QList<BuiltInPreset> presets;
        ok = ReadBuiltInPresets(args[2], &presets, &error) && WriteButtonImages(presets, args[3], &error);
    } else if (args.size() == 5 && args[1] == QLatin1String("guide")) {
        ok = WriteUserGuide(args[2], args[3], args[4], &error);
        if (!ok) QFile::remove(args[4]);
    } else {
        std::fprintf(stderr,
                     "usage: resgen images <SystemPresets.xml> <output folder>\n"
                     "       resgen guide <guide.md> <image folder> <output.pdf>\n");
        return 2;
    }
    if (!ok) {
        std::fprintf(stderr, "resgen: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
