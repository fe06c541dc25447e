// Writing in place: metadata and profile kept, formats and depths kept, and the
// atomic replacement under failures, kills, concurrent writers and planted links.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "platform/ImageCodec.h"
#include "platform/ImageFileInternal.h"
#include "platform/tests/CodecFixtures.h"
#include "tools/testdata/TestData.h"
#include "platform/tests/MetadataFixtures.h"

using metadata_fixtures::AllMetadata;
using metadata_fixtures::Differences;

using namespace codec_fixtures;
namespace fs = std::filesystem;

namespace {

// Incompressible pixels (seeded, so both sides of a test make the same).
RasterImage Noise(int w, int h, int bits, unsigned seed) {
    RasterImage im;
    im.Allocate(w, h, 3, bits);
    // The standard fixes the output sequence of mt19937 for a seed, so a forked child and its
    // parent build identical pixels without passing them to each other.
    std::mt19937 random(seed);
    // Takes the top 8 of the generator's 32 bits for each byte of the buffer. At 16 bits both
    // halves of a sample are therefore random, and compression gains next to nothing.
    for (uint8_t& b : im.data) b = static_cast<uint8_t>(random() >> 24);
    return im;
}

// Path of a shared test photograph. The tests copy it into their scratch folder before they write
// in place, and otherwise use it only as a source.
std::string Photo(const char* name) { return orcada::testdata::photoPath(name).string(); }

// Files of the folder other than the hidden temporaries of the writer.
std::set<std::string> Listing(const fs::path& dir) {
    // Takes each entry of the folder, hidden names, links and subfolders included. The tests below
    // rely on this to notice temporaries that were left behind.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Rewrites a photograph as the editor does: decode, to sRGB and back, write with its
// metadata and profile.
void Rewrite(const std::string& source, const std::string& target, ImageFormat format, bool orientationIsOne) {
    // The pixels are fully in memory before anything is written, which is what lets source and
    // target be the same file.
    const DecodedImage d = DecodeImageFile(source);
    // Keeps the depth of the source; a fixed 8 here would make the 16-bit test fail.
    const Bitmap b = ToSrgbBitmap(d, d.raster.bits);
    WriteOptions o;
    o.icc = d.icc;
    // This passes a path and not the metadata itself. In a rewrite in place the old file must
    // therefore still be whole when the writer reads it, so the replacement has to come last.
    o.metadataFrom = source;
    o.software = "Orcada test 1.0";
    // True records that the pixels already stand upright: a source with orientation 6 then reads
    // back as 1. With false the 6 is kept.
    o.orientationIsOne = orientationIsOne;
    // The pixels go back into the source's own colour profile, the one that is embedded, so that
    // numbers and profile belong together.
    WriteImageFileAtomic(target, format, FromSrgbBitmap(b, d.icc, d.hasAlpha), o);
}

TEST(ImageWrite, MetadataSurvivesAWriteInPlaceExceptSoftwareAndOrientation) {
    Scratch scratch("write-meta");
    struct Case {
        const char* photo;
        const char* copy;
        ImageFormat format;
        bool turned;
        int orientation;  // read back
    } cases[] = {{"derived/exif/sample6-full.jpg", "a.jpg", ImageFormat::Jpeg, false, 1},
                 {"derived/orientation/sample1-o6.jpg", "b.jpg", ImageFormat::Jpeg, true, 1},
                 {"derived/orientation/sample1-o6.jpg", "c.jpg", ImageFormat::Jpeg, false, 6}};
    // The same photograph with orientation 6 is used twice, once with its pixels declared upright
    // and once not, to show that the tag changes only on request.
    for (const Case& c : cases) {
        const std::string path = scratch(c.copy);
        fs::copy_file(Photo(c.photo), path);
        // Must be read before the rewrite, since the path is then overwritten.
        const auto before = AllMetadata(path);
        Rewrite(path, path, c.format, c.turned);
        const auto after = AllMetadata(path);
        // Keys that may differ. Orientation joins them only for the turned case, so an unasked
        // change of it is reported.
        std::set<std::string> allowed = {"Exif.Image.Software"};
        if (c.turned) allowed.insert("Exif.Image.Orientation");
        for (const std::string& k : Differences(before, after))
            EXPECT_TRUE(allowed.count(k)) << c.photo << ": " << k << " was '" << (before.count(k) ? before.at(k) : "")
                                          << "', is '" << (after.count(k) ? after.at(k) : "") << "'";
        // The loop above lets Software differ in any way, even vanish, so its new value is checked
        // by itself.
        EXPECT_EQ(after.at("Exif.Image.Software"), "Orcada test 1.0;");
        EXPECT_EQ(ReadMetadataFacts(path).orientation, c.orientation) << c.photo;
    }
}

TEST(ImageWrite, SixteenBitsAndTheProfileStay) {
    Scratch scratch("write-deep");
    struct Case {
        const char* photo;
        const char* copy;
        ImageFormat format;
    } cases[] = {{"derived/wide-gamut/sample3-prophoto16.tif", "w.tif", ImageFormat::Tiff},
                 {"derived/wide-gamut/astronaut-prophoto16.png", "w.png", ImageFormat::Png}};
    for (const Case& c : cases) {
        const std::string path = scratch(c.copy);
        fs::copy_file(Photo(c.photo), path);
        // Picture and metadata are both taken now, because Rewrite replaces the file they come
        // from.
        const DecodedImage before = DecodeImageFile(path);
        const auto metaBefore = AllMetadata(path);
        Rewrite(path, path, c.format, false);
        const DecodedImage after = DecodeImageFile(path);
        EXPECT_EQ(after.raster.bits, 16) << c.photo;
        EXPECT_EQ(after.icc, before.icc) << c.photo;
        EXPECT_EQ(after.hasAlpha, before.hasAlpha) << c.photo;
        // Stops on a size mismatch, as the loop below reads both buffers with the sample count of
        // the first.
        ASSERT_EQ(after.raster.data.size(), before.raster.data.size());
        // Within 4 of 65535 for 99.9% of the samples (what leaves sRGB's gamut is clipped).
        const auto* a = reinterpret_cast<const uint16_t*>(before.raster.data.data());
        const auto* b = reinterpret_cast<const uint16_t*>(after.raster.data.data());
        size_t far = 0;
        // The buffer is counted in bytes and a sample takes two of them.
        const size_t n = before.raster.data.size() / 2;
        // The samples are widened to int so that the difference can be negative; each comparison
        // then adds 0 or 1.
        for (size_t i = 0; i < n; ++i) far += std::abs(int(a[i]) - int(b[i])) > 4;
        // The limit is a whole-number division: with 3,000,000 samples at most 2,999 may be far
        // off. A picture of fewer than 1000 samples could never pass, so small photographs do not
        // suit this table.
        EXPECT_LT(far, n / 1000) << c.photo;
        // The facts of the metadata stay; only the layout tags a TIFF has of itself may differ.
        for (const std::string& k : Differences(metaBefore, AllMetadata(path)))
            EXPECT_TRUE(k == "Exif.Image.Software" || k == "Exif.Image.StripOffsets" ||
                        k == "Exif.Image.StripByteCounts" || k == "Exif.Image.RowsPerStrip" ||
                        k == "Exif.Image.FillOrder" || k == "Exif.Image.PageNumber" || k == "Exif.Image.ExtraSamples")
                << c.photo << ": " << k;
    }
}

TEST(ImageWrite, APngKeepsAProfileLibpngCallsFaulty) {
    // The scikit-image astronaut carries one of the sRGB profiles libpng lists as
    // faulty: it reads without complaint, so it must also write back, profile and all.
    Scratch scratch("write-srgb-profile");
    const std::string path = scratch("astronaut.png");
    fs::copy_file(Photo("original/skimage/astronaut.png"), path);
    const DecodedImage before = DecodeImageFile(path);
    // Without a profile in the fixture the comparison below would match two empty ones and prove
    // nothing.
    ASSERT_FALSE(before.icc.empty());
    Rewrite(path, path, ImageFormat::Png, false);
    const DecodedImage after = DecodeImageFile(path);
    EXPECT_EQ(after.icc, before.icc);
    // Only the size is compared here, since the pixels went through sRGB and back and may differ
    // slightly.
    EXPECT_EQ(after.raster.data.size(), before.raster.data.size());
}

TEST(ImageWrite, EveryFormatWritesAndReadsBack) {
    Scratch scratch("write-formats");
    struct Case {
        const char* name;
        ImageFormat format;
        int channels, bits;
    } cases[] = {{"a.png", ImageFormat::Png, 4, 16}, {"b.tif", ImageFormat::Tiff, 3, 8}, {"c.bmp", ImageFormat::Bmp, 3, 8},
                 {"d.tiff", ImageFormat::Tiff, 4, 16}};
    for (const Case& c : cases) {
        // An RGB row of 33 pixels at 8 bits is 99 bytes, while BMP pads its rows to 100. The
        // padding must be added on writing and dropped again on reading for the data to match.
        const RasterImage im = Pattern(33, 21, c.channels, c.bits);
        WriteOptions o;
        o.software = "x";  // BMP holds none; the rest take it
        WriteImageFileAtomic(scratch(c.name), c.format, im, o);
        const DecodedImage d = DecodeImageFile(scratch(c.name));
        // The decoder is given only the path, so this is the format it found for itself.
        EXPECT_EQ(d.format, c.format) << c.name;
        EXPECT_EQ(d.raster.data, im.data) << c.name;
    }
}

// The JPEG is encoded once at the quality asked: its first luminance quantiser is the
// standard table's 16 scaled by the quality (50: 16, 90: 3, 100: 1).
TEST(ImageWrite, JpegTakesTheQualityOnce) {
    Scratch scratch("write-jpeg");
    struct Case {
        float quality;
        // First entry of the luminance table by libjpeg's scaling. Quality 90 scales by 20
        // percent, (16 * 20 + 50) / 100 = 3 in whole numbers; quality 100 scales by 0, and the
        // result is raised to 1, the least a quantiser can be.
        int q0;
    } cases[] = {{0.5f, 16}, {0.9f, 3}, {1.0f, 1}};
    for (const Case& c : cases) {
        WriteOptions o;
        o.jpegQuality = c.quality;
        // Metadata is carried along on purpose: if adding it encoded the picture a second time at
        // another quality, the table in the file would change.
        o.metadataFrom = Photo("derived/exif/sample6-full.jpg");
        WriteImageFileAtomic(scratch("q.jpg"), ImageFormat::Jpeg, Pattern(64, 64, 3, 8), o);
        const std::string b = ReadBytes(scratch("q.jpg"));
        const size_t dqt = b.find("\xFF\xDB");
        ASSERT_NE(dqt, std::string::npos);
        // After the marker's two bytes come two of length and one of precision and table number,
        // so the first quantiser is at offset 5.
        EXPECT_EQ(static_cast<uint8_t>(b[dqt + 5]), c.q0) << c.quality;
    }
    WriteOptions bad;
    // Just a quality outside the range. It has to raise the error and leave no file, not be
    // clamped to 1.
    bad.jpegQuality = 1.5f;
    EXPECT_THROW(WriteImageFileAtomic(scratch("bad.jpg"), ImageFormat::Jpeg, Pattern(8, 8, 3, 8), bad), ImageFileError);
    EXPECT_FALSE(fs::exists(scratch("bad.jpg")));
}

TEST(ImageWrite, EveryFormatKeepsTheMetadataAndProfileOfAJpeg) {
    Scratch scratch("write-carry");
    const std::string source = Photo("derived/exif/sample6-full.jpg");
    // A profile other than the photograph's route: it is handed over in the options, so metadata
    // and profile come from two different places and both must arrive.
    const std::string icc = ReadBytes(Photo("icc/ProPhotoRGB.icc"));
    for (const auto& [name, format] : {std::pair{"m.png", ImageFormat::Png}, std::pair{"m.tif", ImageFormat::Tiff},
                                       std::pair{"m.jpg", ImageFormat::Jpeg}}) {
        WriteOptions o;
        o.metadataFrom = source;
        o.icc.assign(icc.begin(), icc.end());
        WriteImageFileAtomic(scratch(name), format, Pattern(20, 20, 3, 16), o);
        const ImageMetadataFacts f = ReadMetadataFacts(scratch(name));
        // These facts belong to the source photograph; the generated pattern has none, so they can
        // only have been carried over.
        EXPECT_EQ(f.iso, 160) << name;
        EXPECT_EQ(f.model, "SM-G955U") << name;
        EXPECT_EQ(f.make, "samsung") << name;
        const DecodedImage d = DecodeImageFile(scratch(name));
        EXPECT_EQ(d.icc, o.icc) << name;
        // JPEG is left out because it is lossy and holds 8 bits. For the others Pattern gives the
        // same pixels again for the same arguments.
        if (format != ImageFormat::Jpeg) {
            EXPECT_EQ(d.raster.data, Pattern(20, 20, 3, 16).data) << name;
        }
    }
}

TEST(ImageWrite, KeepsTheModeAndRefusesLinksAndFolders) {
    Scratch scratch("write-mode");
    const std::string path = scratch("m.png");
    // A new file takes the creation mask; a replaced one keeps its mode.
    const mode_t mask = ::umask(027);
    WriteImageFileAtomic(path, ImageFormat::Png, Pattern(4, 4, 3, 8), {});
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Differs from the 0640 of the first write, so the check after the second write shows that the
    // mode was taken from the file being replaced.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    WriteImageFileAtomic(path, ImageFormat::Png, Pattern(5, 5, 3, 8), {});
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // The width went from 4 to 5, which shows that the content was really replaced and not just
    // the mode kept.
    EXPECT_EQ(DecodeImageFile(path).raster.width, 5);

    fs::create_symlink(path, scratch("link.png"));
    fs::create_directories(scratch("folder.png"));
    // Three targets that must be refused: a link to an existing picture, a folder, and a name
    // inside a folder that does not exist.
    for (const std::string& p : {scratch("link.png"), scratch("folder.png"), scratch("missing/x.png")})
        EXPECT_THROW(WriteImageFileAtomic(p, ImageFormat::Png, Pattern(4, 4, 3, 8), {}), ImageFileError) << p;
    // A plain rename over the link would have turned it into an ordinary file.
    EXPECT_TRUE(fs::is_symlink(scratch("link.png")));
    // The exact listing also shows that no temporary stayed behind and that the missing folder was
    // not created.
    EXPECT_EQ(Listing(scratch.dir), (std::set<std::string>{"m.png", "link.png", "folder.png"}));
}

// Runs `child` in a forked process and returns its exit status (-1: killed).
template <class F>
int InChild(F child) {
    // The child works on a copy of the process, so changes of user, limits or signal handling end
    // with it. Variables it sets are lost to the parent as well; the exit status is the only
    // result that comes back.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        // No exception may leave the child, which would otherwise go on running the parent's
        // tests. It ends through _exit, so destructors such as that of the parent's Scratch do not
        // run twice.
        try {
            code = child();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImageWrite, AnUnwritableFolderFailsCleanly) {
    Scratch scratch("write-denied");
    const std::string path = scratch("keep.png");
    WriteBytes(path, "precious");
    // Replacing a file needs a new entry in its folder, which this forbids, while the file itself
    // stays writable. The parent restores 0755 right after the child ends, as nothing in the
    // folder could be removed without it.
    ASSERT_EQ(::chmod(scratch.dir.c_str(), 0555), 0);
    // As root, permissions do not stop a write: the child drops to an ordinary user.
    const int code = InChild([&] {
        // The group is changed first, because after setuid the process no longer has the right to
        // do so. Status 3 means that the user could not be changed, which fails the test instead
        // of passing it by accident.
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return 3;
        }
        try {
            WriteImageFileAtomic(path, ImageFormat::Png, Pattern(4, 4, 3, 8), {});
        } catch (const ImageFileError& e) {
            // Status 0 is an error that names the file, 2 an error without the name, and 1 below a
            // write that went through.
            return std::string(e.what()).find("keep.png") != std::string::npos ? 0 : 2;
        }
        return 1;
    });
    ::chmod(scratch.dir.c_str(), 0755);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ReadBytes(path) == "precious");
    EXPECT_EQ(Listing(scratch.dir), (std::set<std::string>{"keep.png"}));
}

// A file-size limit makes the disk full: the TIFF's write fails and the original stays.
TEST(ImageWrite, AFullDiskKeepsTheOriginal) {
    Scratch scratch("write-full");
    const std::string path = scratch("keep.tif");
    WriteBytes(path, "precious");
    // The raw pixels take 720,000 bytes, and noise barely shrinks even as PNG.
    const RasterImage noise = Noise(600, 400, 8, 1);  // every format needs more than the limit
    // The path keeps its .tif name throughout; the format is a separate argument and decides what
    // is written.
    for (const ImageFormat f : {ImageFormat::Tiff, ImageFormat::Png, ImageFormat::Jpeg}) {
        const int code = InChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // 64 << 10 is 65,536 bytes. Going over this limit normally kills the process with
            // SIGXFSZ; as the signal is ignored, the write call fails instead and the writer can
            // report it.
            const rlimit limit{64 << 10, 64 << 10};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
            try {
                WriteImageFileAtomic(path, f, noise, {});
            } catch (const ImageFileError&) {
                return 0;
            }
            return 1;
        });
        EXPECT_EQ(code, 0) << static_cast<int>(f);
        EXPECT_TRUE(ReadBytes(path) == "precious");
        EXPECT_EQ(Listing(scratch.dir), (std::set<std::string>{"keep.tif"}));
    }
}

// A writer stopped in the middle of its temporary file and then killed: the original
// is whole, and the only other file is the hidden temporary (not an image's name).
TEST(ImageWrite, AWriteKilledHalfWayLeavesTheOriginal) {
    Scratch scratch("write-killed");
    const std::string path = scratch("photo.tif");
    WriteImageFileAtomic(path, ImageFormat::Tiff, Pattern(50, 40, 3, 16), {});
    const std::string original = ReadBytes(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Set after the fork, so only the child's copy of the hooks has it. The child stops itself
        // at the first call, with its temporary file partly written.
        imagefile_detail::TestHooks().afterPiece = [](size_t) { ::raise(SIGSTOP); };
        WriteImageFileAtomic(path, ImageFormat::Tiff, Noise(1200, 1000, 16, 2), {});
        ::_exit(0);
    }
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child too; without it the parent would wait
    // forever for an exit.
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    // A child that ran to its end without stopping fails here. SIGKILL also ends a stopped
    // process, and the second wait ensures that it is gone before the folder is examined.
    ASSERT_TRUE(WIFSTOPPED(status));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(ReadBytes(path) == original);
    const std::set<std::string> names = Listing(scratch.dir);
    // The original and exactly one temporary; a writer killed this way has no chance to clean up.
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& n : names) {
        if (n == "photo.tif") continue;
        EXPECT_EQ(n.front(), '.') << n;
        EXPECT_EQ(fs::path(n).extension(), ".tmp") << n;
        // Content in the temporary proves that the writer was stopped during the write and not
        // before it.
        EXPECT_GT(fs::file_size(scratch(n)), 0u);
    }
}

// Two writers of one output, both held in the middle of their writes and then let go:
// the result is one of the two pictures whole.
TEST(ImageWrite, TwoWritersOfOneOutputNeverMix) {
    Scratch scratch("write-two");
    const std::string path = scratch("out.png");
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
        pids[k] = ::fork();
        if (pids[k] == 0) {
            // Stops only when the first piece is done. A stop at each piece would halt the writer
            // again after SIGCONT, and the waits at the end would never return.
            imagefile_detail::TestHooks().afterPiece = [](size_t done) {
                if (done == imagefile_detail::kAtomicPieceBytes) ::raise(SIGSTOP);
            };
            try {
                // Seeds 10 and 11 give the two writers different pictures, which the parent can
                // build again for the comparison.
                WriteImageFileAtomic(path, ImageFormat::Png, Noise(1000, 800, 16, static_cast<unsigned>(10 + k)), {});
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
    }
    // Both children must be stopped before the folder is examined; only then are the two writes
    // certain to overlap.
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
    }
    // With a shared temporary name there would be one entry here, with the bytes of both writers
    // mixed in it.
    EXPECT_EQ(Listing(scratch.dir).size(), 2u);  // two temporaries, nothing under the name yet
    EXPECT_FALSE(fs::exists(path));
    // Both are released before either is waited for, so that they finish in competition.
    for (const pid_t pid : pids) ::kill(pid, SIGCONT);
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const DecodedImage d = DecodeImageFile(path);
    // Either picture may win, since the order of the two replacements is open. The whole buffer is
    // compared, so a mixture matches neither.
    EXPECT_TRUE(d.raster.data == Noise(1000, 800, 16, 10).data || d.raster.data == Noise(1000, 800, 16, 11).data);
    EXPECT_EQ(Listing(scratch.dir), (std::set<std::string>{"out.png"}));
}

// A link planted at the temporary name is not followed: the writer takes another name
// and the link's target is untouched.
TEST(ImageWrite, APlantedLinkIsNotFollowed) {
    Scratch scratch("write-link");
    Scratch elsewhere("write-link-target");
    const std::string target = elsewhere("victim.txt");
    WriteBytes(target, "do not touch");
    fs::create_symlink(target, scratch(".planted"));
    // Opening a dangling link in order to create a file would create its target, so this case
    // needs its own check.
    fs::create_symlink(elsewhere("dangling"), scratch(".planted-dangling"));
    std::vector<std::string> tried;
    // The hook offers the planted names for attempts 0 and 1 and records each call, so the test
    // can count how often the writer asked.
    imagefile_detail::TestHooks().tempName = [&](const std::string&, int attempt) {
        tried.push_back(attempt == 0 ? ".planted" : attempt == 1 ? ".planted-dangling" : "");
        return tried.back();
    };
    WriteImageFileAtomic(scratch("out.png"), ImageFormat::Png, Pattern(6, 6, 3, 8), {});
    // The hooks are shared by the whole process and this one refers to local variables, so it must
    // be cleared before the test returns.
    imagefile_detail::TestHooks().tempName = nullptr;
    // Two names refused because something already stood there, then a third that worked.
    EXPECT_EQ(tried.size(), 3u);
    EXPECT_EQ(ReadBytes(target), "do not touch");
    // The link's target still does not exist, so the writer did not create a file through it.
    EXPECT_FALSE(fs::exists(elsewhere("dangling")));
    EXPECT_TRUE(fs::is_symlink(scratch(".planted")));
    EXPECT_EQ(DecodeImageFile(scratch("out.png")).raster.data, Pattern(6, 6, 3, 8).data);
}

// ---- metadata facts ------------------------------------------------------------

TEST(MetadataFacts, OrientationIsoFlashAndCamera) {
    // Runs through the eight orientations EXIF defines, with one photograph for each.
    for (int o = 1; o <= 8; ++o) {
        const std::string name = "derived/orientation/sample1-o" + std::to_string(o) + ".jpg";
        EXPECT_EQ(ReadMetadataFacts(Photo(name.c_str())).orientation, o) << name;
    }
    struct Case {
        const char* file;
        // -1 stands for a file without an ISO value. Larger values come back as 3200, as the 12800
        // in the last row does.
        int iso;
        // Two separate facts: whether the file says anything about the flash, and whether it
        // fired. The last row has the entry but no flash, the row without flash data has neither.
        bool hasFlash, fired;
        const char* make;
        const char* model;
    } cases[] = {
        {"derived/exif/sample6-full.jpg", 160, true, true, "samsung", "SM-G955U"},
        {"derived/exif/sample6-no-iso.jpg", -1, true, true, "samsung", "SM-G955U"},
        {"derived/exif/sample6-no-flash.jpg", 160, false, false, "samsung", "SM-G955U"},
        {"derived/exif/sample6-bare.jpg", -1, false, false, "", ""},
        {"original/face-api/sample5.jpg", 3200, true, false, "SONY", "ILCE-7"},  // ISO 12800 in the file
    };
    for (const Case& c : cases) {
        const ImageMetadataFacts f = ReadMetadataFacts(Photo(c.file));
        EXPECT_EQ(f.iso, c.iso) << c.file;
        EXPECT_EQ(f.hasFlash, c.hasFlash) << c.file;
        EXPECT_EQ(f.flashFired, c.fired) << c.file;
        EXPECT_EQ(f.make, c.make) << c.file;
        EXPECT_EQ(f.model, c.model) << c.file;
    }
    // A file that is not there must raise the error and not look like a photograph without
    // metadata.
    EXPECT_THROW(ReadMetadataFacts("/nonexistent/x.jpg"), ImageFileError);
}

// Flash values by bit 0, and the orientation of XMP when EXIF has none.
TEST(MetadataFacts, FlashBitsAndXmpOrientation) {
    Scratch scratch("facts");
    struct Case {
        int flash;
        bool fired;
    } cases[] = {{16, false}, {1, true}, {9, true}, {25, true}, {0, false}};
    const std::string path = scratch("f.jpg");
    for (const Case& c : cases) {
        // Written anew in each round and without a metadata source, so nothing of the previous
        // round's tags remains.
        WriteImageFileAtomic(path, ImageFormat::Jpeg, Pattern(8, 8, 3, 8), {});
        Exiv2::Image::AutoPtr im = Exiv2::ImageFactory::open(path);
        im->readMetadata();
        // The cast makes Exiv2 store an unsigned short, the type EXIF gives this tag. Only bit 0
        // means fired: 25 is 11001 in binary and counts, 16 is 10000 and does not.
        im->exifData()["Exif.Photo.Flash"] = uint16_t(c.flash);
        im->exifData()["Exif.Photo.ISOSpeedRatings"] = uint16_t(6400);
        // The new file has no EXIF orientation, so the 8 read back below can only come from here.
        im->xmpData()["Xmp.tiff.Orientation"] = "8";
        im->writeMetadata();
        const ImageMetadataFacts f = ReadMetadataFacts(path);
        EXPECT_TRUE(f.hasFlash);
        EXPECT_EQ(f.flashFired, c.fired) << c.flash;
        // The 6400 stored above comes back as 3200, the same ceiling as for the photograph with
        // 12800.
        EXPECT_EQ(f.iso, 3200);
        EXPECT_EQ(f.orientation, 8);
    }
}

}  // namespace
