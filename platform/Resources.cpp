// Edition resource folders (see Resources.h).
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString ResourceEditionFolder(const QString& bundleID) {
    if (bundleID == QLatin1String("com.kestrelon.orcada.LRplugin") ||
        bundleID == QLatin1String("com.kestrelon.orcada.PSBundle"))
        return QStringLiteral("orcada");
    return QString();
}

namespace {

// The folder of the running binary: the application's when there is one, else
// the one /proc/self/exe names.
QString BinaryDir() {
    // QCoreApplication::applicationDirPath() needs an application object, so code that runs
    // without one takes the link target of /proc/self/exe instead.
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

}  // namespace

QString ResourcesRoot() {
    const QString overridden = qEnvironmentVariable("ORCADA_RESOURCES_DIR");
    // A relative override is resolved against the current directory: "fixtures/./res" seen from
    // /work becomes "/work/fixtures/res".
    if (!overridden.isEmpty()) return QDir::cleanPath(QDir(overridden).absolutePath());
    // The ".." is folded away as text: a binary in /opt/app/bin gives
    // "/opt/app/share/orcada/resources".
    return QDir::cleanPath(BinaryDir() + QStringLiteral("/../share/orcada/resources"));
}

QString ResourceFolder(const QString& bundleID) {
    const QString edition = ResourceEditionFolder(bundleID);
    if (edition.isEmpty()) return QString();
    return ResourcesRoot() + QLatin1Char('/') + edition;
}

QString ResourcePath(const QString& bundleID, const QString& name, const QString& type) {
    const QString folder = ResourceFolder(bundleID);
    if (folder.isEmpty() || name.isEmpty()) return QString();
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    // The check runs on the joined name, so a separator in `type` is caught as well as one in
    // `name`. Names that merely contain dots, such as "a..b", pass.
    if (file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\')) || file == QLatin1String(".") ||
        file == QLatin1String(".."))
        return QString();
    const QString path = folder + QLatin1Char('/') + file;
    // A folder with the requested name counts as absent, because isFile() is false for it.
    if (!QFileInfo(path).isFile()) return QString();
    return path;
}
