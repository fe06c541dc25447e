// Tests of the edition resource lookup (platform/Resources.h).
#include "platform/Resources.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Two ids that share one edition folder, so a lookup through either must give the same path.
const QString kLR = QStringLiteral("com.kestrelon.orcada.LRplugin");
const QString kPS = QStringLiteral("com.kestrelon.orcada.PSBundle");

// Sets ORCADA_RESOURCES_DIR for one test.
struct ResourcesOverride {
    explicit ResourcesOverride(const QString& dir) { qputenv("ORCADA_RESOURCES_DIR", dir.toLocal8Bit()); }
    // Removes the variable instead of putting an earlier value back. As a destructor it also runs
    // when an ASSERT leaves the test early, so the process-wide setting does not leak into later
    // tests.
    ~ResourcesOverride() { qunsetenv("ORCADA_RESOURCES_DIR"); }
};

// A failed ASSERT leaves only this helper, not the calling test. The byte reaches the disk when f
// is closed on return.
void Touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

}  // namespace

// Ids match exactly, including case: the lower-case spelling of a known id has no folder, and the
// folder's own name is not an id.
TEST(Resources, EditionFolders) {
    EXPECT_EQ(ResourceEditionFolder(kLR), QStringLiteral("orcada"));
    EXPECT_EQ(ResourceEditionFolder(kPS), QStringLiteral("orcada"));
    for (const char* id : {"com.kestrelon.orcada.lrplugin", "com.kestrelon.forgeline", "", "orcada"})
        EXPECT_TRUE(ResourceEditionFolder(QString::fromLatin1(id)).isEmpty()) << id;
}

TEST(Resources, OverrideFolderAndRefusedNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("orcada/sub")));
    Touch(dir.path() + QStringLiteral("/orcada/SystemPresets.xml"));
    Touch(dir.path() + QStringLiteral("/orcada/user_guide.pdf"));
    Touch(dir.path() + QStringLiteral("/orcada/noext"));
    // A real file just outside the edition folder. Without it, the "../outside" lookup would come
    // back empty merely because nothing was there, and would prove nothing.
    Touch(dir.path() + QStringLiteral("/outside.xml"));
    ResourcesOverride o(dir.path());

    EXPECT_EQ(ResourcesRoot(), QDir::cleanPath(dir.path()));
    const QString expected = QDir::cleanPath(dir.path()) + QStringLiteral("/orcada/SystemPresets.xml");
    EXPECT_EQ(ResourcePath(kLR, QStringLiteral("SystemPresets"), QStringLiteral("xml")), expected);
    EXPECT_EQ(ResourcePath(kPS, QStringLiteral("SystemPresets"), QStringLiteral("xml")), expected);
    EXPECT_FALSE(ResourcePath(kLR, QStringLiteral("user_guide"), QStringLiteral("pdf")).isEmpty());
    // With an empty type the file name is the bare name, with no dot added.
    EXPECT_FALSE(ResourcePath(kLR, QStringLiteral("noext"), QString()).isEmpty());

    struct Case {
        const char* id;
        const char* name;
        const char* type;
    } refused[] = {
        {"com.kestrelon.forgeline", "SystemPresets", "xml"},  // no edition folder
        {"com.kestrelon.orcada.LRplugin", "UserPresets", "xml"},  // no such file
        {"com.kestrelon.orcada.LRplugin", "", "xml"},
        {"com.kestrelon.orcada.LRplugin", "../outside", "xml"},
        {"com.kestrelon.orcada.LRplugin", "..", ""},
        {"com.kestrelon.orcada.LRplugin", "sub", ""},  // a folder, not a file
        {"com.kestrelon.orcada.LRplugin", "SystemPresets", "xml/../x"},
        {"com.kestrelon.orcada.LRplugin", "..\\outside", "xml"},
    };
    for (const Case& c : refused)
        EXPECT_TRUE(ResourcePath(QString::fromLatin1(c.id), QString::fromLatin1(c.name), QString::fromLatin1(c.type))
                        .isEmpty())
            << c.name << "." << c.type;
}

// Without the override the folders are found beside the binary, where the build
// copied the source tree's resources; with and without an application object.
TEST(Resources, FoundRelativeToTheBinary) {
    // The variable may be set in the environment the tests are started from.
    qunsetenv("ORCADA_RESOURCES_DIR");
    // Qt's own application path needs an application object, which does not exist yet, so the
    // expected folder comes from the Linux link to the running binary.
    const QString exe = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    const QString root = QDir::cleanPath(exe + QStringLiteral("/../share/orcada/resources"));
    EXPECT_EQ(ResourcesRoot(), root);
    const QString readme = ResourcePath(kLR, QStringLiteral("README"), QStringLiteral("md"));
    EXPECT_EQ(readme, root + QStringLiteral("/orcada/README.md"));
    EXPECT_TRUE(QFileInfo(readme).isFile());

    // QCoreApplication keeps references to argc and argv, so they must outlive it. It is built
    // only now because the lookups above have to run without one.
    int argc = 1;
    char name[] = "test_resources";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_EQ(ResourcesRoot(), root);
}
