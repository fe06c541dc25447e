// The application's headless run with the real writer on copies of test photographs:
// each file corrected in place, its metadata kept but for the Software tag, and one
// damaged file among good ones failing alone (exit 2, its bytes untouched).
#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>
#include <map>

#include "editor/app/AppFileCorrector.h"
#include "editor/app/ZentrovaLRAppDelegate.h"
#include "editor/VXTHEngine.h"
#include "editor/app/tests/AppTestSupport.h"
#include "editor/tests/TestPhotos.h"
#include "platform/tests/MetadataFixtures.h"

namespace {

// Every metadata entry of a file, key -> value text; the offsets of the file's own
// layout (where the EXIF block and the thumbnail start) are left out, since a
// rewritten file lays them out anew.
std::map<std::string, std::string> Metadata(const QString& path) {
    auto all = metadata_fixtures::PictureMetadata(QFile::encodeName(path).toStdString());
    return all;
}

QByteArray Hash(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

class AppPhotos : public AppHome {
protected:
    void SetUp() override {
        // Photographs are read before the home moves: the cache lies under the real one.
        cache_ = PhotoRoot();
        AppHome::SetUp();
        // The real built-in presets when the build has them, else the fixture.
        const QString built = QStringLiteral(ORCADA_BUILT_RESOURCES);
        if (QFileInfo::exists(built + "/orcada/SystemPresets.xml")) qputenv("ORCADA_RESOURCES_DIR", built.toUtf8());
    }
    QString copyOf(const QString& original, const QString& as) {
        const QString src = cache_ + "/original/" + original;
        if (!QFileInfo::exists(src)) return {};
        const QString dst = path(as);
        QFile::remove(dst);
        EXPECT_TRUE(QFile::copy(src, dst));
        QFile::setPermissions(dst, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return dst;
    }
    QString cache_;
};

}  // namespace

TEST_F(AppPhotos, ListCorrectedInPlaceMetadataKeptAndADamagedFileFailsAlone) {
    const QString a = copyOf("kphotoalbum/bar55.jpg", "bar55.jpg");
    const QString b = copyOf("kphotoalbum/anne_helene.jpg", "anne helene.jpg");
    if (a.isEmpty() || b.isEmpty()) GTEST_SKIP() << "no test photographs in " << cache_.toStdString();
    // A damaged copy: the first half of a JPEG.
    const QString bad = path("cut.jpg");
    {
        QFile in(a), out(bad);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.readAll().left(static_cast<int>(in.size() / 2)));
    }
    const auto metaA = Metadata(a), metaB = Metadata(b);
    const QByteArray hashA = Hash(a), hashB = Hash(b), hashBad = Hash(bad);
    ASSERT_FALSE(metaA.empty());

    AppFileCorrector writer;
    VXTHEngine usage(std::make_shared<NullUsageClient>());
    ZentrovaLRAppDelegate delegate(&writer);
    delegate.setUsageEngine(&usage);
    QStringList problems;
    delegate.setOutput([](const QString&) {}, [&](const QString& l) { problems.append(l); });
    // The first preset of the built-in file; the fixture's "Natural" otherwise.
    const QString list = listFile("x\nNatural\n\n0.85\n" + a.toUtf8() + "\n" + bad.toUtf8() + "\n" + b.toUtf8() + "\n");
    EXPECT_EQ(delegate.applicationDidFinishLaunching({"OrcadaLR", "-l", list}), std::optional<int>(2));

    EXPECT_NE(Hash(a), hashA);
    EXPECT_NE(Hash(b), hashB);
    EXPECT_EQ(Hash(bad), hashBad);  // refused whole, never half-written
    ASSERT_EQ(problems.filter("FAILED").size(), 1) << problems.join('\n').toStdString();
    EXPECT_TRUE(problems.filter("FAILED")[0].contains("cut.jpg"));

    for (const auto& [file, before] : {std::pair{a, metaA}, std::pair{b, metaB}}) {
        SCOPED_TRACE(file.toStdString());
        auto after = Metadata(file);
        ASSERT_TRUE(after.count("Exif.Image.Software"));
        EXPECT_EQ(after["Exif.Image.Software"].rfind("Orcada", 0), 0u) << after["Exif.Image.Software"];
        after.erase("Exif.Image.Software");
        auto expected = before;
        expected.erase("Exif.Image.Software");
        for (const auto& [key, value] : expected) {
            ASSERT_TRUE(after.count(key)) << key << " lost";
            EXPECT_EQ(after[key], value) << key;
        }
    }
    // Nothing left behind in the folder but the three files and the list.
    QStringList names = QDir(home_.path()).entryList(QDir::Files);
    names.removeAll(QFileInfo(list).fileName());
    names.sort();
    EXPECT_EQ(names, (QStringList{"anne helene.jpg", "bar55.jpg", "cut.jpg"}));
}
