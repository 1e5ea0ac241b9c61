// quiltview-cli and what phones put in their photos: thumbnails turned upright by the
// EXIF orientation (or, with --ignore-orientation, as stored, the cache keeping the two
// apart), the closing line about pictures that carry a location, and --strip-location.

#include "CliSupport.h"
#include "Exif.h"
#include "ExifBuilder.h"
#include "TestSupport.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvclitest::Cli;
using qvclitest::Rewritten;
using qvtest::Bytes;
using qvtest::ProcessResult;
using qvtest::TempDir;

// Width and height are those of the stored image, before any turning. PhonePhoto(96, 64, 1, 6,
// false) is stored 96 wide and 64 high; orientation 6 means a quarter turn, so its upright form is
// 64 by 96. bigEndian picks the byte order of the EXIF data, and the tests use both.
Bytes PhonePhoto(int width, int height, unsigned seed, int orientation, bool withGps, bool bigEndian = true)
{
    return qvtest::WithSegments(
        qvtest::MakeJpeg(width, height, seed),
        {qvtest::ExifSegment(qvtest::LayTiff(qvtest::PhoneExif(orientation, withGps, bigEndian)).Data)});
}

// Makes the expected thumbnail directly with the library, so the tool's output can be compared
// byte for byte. That works only if the quality agrees with the run: a caller passes the number it
// gave to --quality, or relies on 100 matching what the tool uses without that option.
Bytes EngineThumbnail(const std::string& path, bool upright, int quality = 100)
{
    qv::TJPEGPic picture;
    picture.LoadFromFile(path);
    return qv::Thumbnailer(upright).Encoded(picture, quality);
}

class PhonePhotos : public ::testing::Test {
protected:
    // Photo writes straight into this folder, so it has to exist before a test body starts.
    void SetUp() override { fs::create_directory(dir_.File("photos")); }

    // Returns the full path, ready to be an argument. These runs set no working folder, so names
    // relative to dir_ would not be found.
    std::string Photo(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir_.File("photos/" + name);
        qvtest::WriteBytes(path, bytes);
        return path;
    }
    std::string File(const std::string& name) const { return dir_.File(name); }

    ProcessResult Run(std::vector<std::string> args)
    {
        qvtest::RunOptions options;
        // The cache lasts for one test: its runs share it, as the test of alternating orientations
        // needs, while the user's own cache is neither read nor filled.
        options.Environment["XDG_CACHE_HOME"] = cache_.Path();
        return Cli(std::move(args), options);
    }

    // Two separate folders, because some tests compare the whole tree of dir_ before and after a
    // run. Cache files written inside it would count as changes.
    TempDir dir_;
    TempDir cache_;
};

// Runs with and without --ignore-orientation share one cache, in turns: each gets the
// thumbnails the engine makes its way, never the other's from the cache.
TEST_F(PhonePhotos, ThumbnailsUprightUnlessOrientationIsIgnored)
{
    // Orientation 6 and 8 are quarter turns in opposite directions and 2 is a mirror image; the
    // last picture has no EXIF data at all.
    const std::vector<std::string> pictures = {
        Photo("portrait.jpg", PhonePhoto(96, 64, 1, 6, false)),
        Photo("mirrored.jpg", PhonePhoto(80, 50, 2, 2, false, false)),
        Photo("turned.jpg", PhonePhoto(70, 40, 3, 8, false, false)),
        Photo("plain.jpg", qvtest::MakeJpeg(60, 45, 4)),
    };
    int run = 0;
    // The first two rounds fill the cache both ways, and the last two then meet entries of either
    // kind. A cache that ignored the orientation setting would already hand the second round an
    // upright thumbnail.
    for (const bool upright : {true, false, true, false}) {
        // Each round gets an empty folder, run1 to run4, so no thumbnail of an earlier round can
        // be in the way or be mistaken for new output.
        const std::string folder = File("run" + std::to_string(++run));
        SCOPED_TRACE(folder + (upright ? " upright" : " as stored"));
        fs::create_directory(folder);
        std::vector<std::string> args = {"--quality", "75", "-o", folder + "/index.html"};
        if (!upright)
            args.insert(args.begin(), "--ignore-orientation");
        args.insert(args.end(), pictures.begin(), pictures.end());
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& picture : pictures) {
            const std::string name = fs::path(picture).filename();
            const Bytes thumbnail = qvtest::ReadBytes(folder + "/Thumb" + name);
            EXPECT_TRUE(thumbnail == EngineThumbnail(picture, upright, 75)) << name;
            // Without an orientation both ways give the same thumbnail, so the opposite comparison
            // would fail for plain.jpg. For the others it proves that the two forms differ and the
            // check above means something.
            if (name != "plain.jpg") {
                EXPECT_FALSE(thumbnail == EngineThumbnail(picture, !upright, 75)) << name << " is not turned";
            }
            // The orientation setting concerns thumbnails only: the copy stays identical to the
            // picture in every round.
            EXPECT_TRUE(qvtest::ReadBytes(folder + "/" + name) == qvtest::ReadBytes(picture)) << name;
        }
    }
}

// A thumbnail left in the folder that holds what the run would write is the run's own;
// what the run would write follows --ignore-orientation.
TEST_F(PhonePhotos, ThumbnailsInTheWayAreJudgedAsTheRunMakesThem)
{
    const std::string portrait = Photo("portrait.jpg", PhonePhoto(96, 64, 1, 6, false));
    for (const bool upright : {true, false}) {
        SCOPED_TRACE(upright ? "left upright" : "left as stored");
        // Starting over also removes the page of the previous round. With a page present the next
        // run would be a regeneration, and the leftover thumbnail would not be questioned.
        fs::remove_all(File("out"));
        fs::create_directory(File("out"));
        const Bytes left = EngineThumbnail(portrait, upright);
        qvtest::WriteBytes(File("out/Thumbportrait.jpg"), left);

        const auto runMaking = [&](bool uprightThumbnails) {
            std::vector<std::string> args = {"-o", File("out/index.html"), portrait};
            if (!uprightThumbnails)
                args.insert(args.begin(), "--ignore-orientation");
            return Run(args);
        };
        // The mismatched run comes first because it is refused and writes nothing, so the matching
        // run then meets the same leftover. In the other order the matching run would leave a page
        // behind and change what the second one is allowed to do.
        const ProcessResult other = runMaking(!upright);
        EXPECT_EQ(other.exitCode, 1) << other.err;
        EXPECT_NE(other.err.find("Thumbportrait.jpg: in the way"), std::string::npos) << other.err;
        EXPECT_TRUE(qvtest::ReadBytes(File("out/Thumbportrait.jpg")) == left);

        const ProcessResult same = runMaking(upright);
        EXPECT_EQ(same.exitCode, 0) << same.err;
    }
}

// The closing line counts the pictures that carry a location, says whether their copies
// keep it, and is left out with --quiet or when none does. Stripped copies lose only
// the location.
TEST_F(PhonePhotos, TheLocationLineAndStrippedCopies)
{
    struct Picture {
        std::string name;
        Bytes bytes;
        bool located;
    };
    // The two located pictures differ in byte order and orientation, park.jpg being little-endian
    // and turned. The other two separate EXIF data without a location from no EXIF data at all.
    const std::vector<Picture> all = {
        {"home.jpg", PhonePhoto(64, 48, 1, 1, true), true},
        {"park.jpg", PhonePhoto(48, 64, 2, 6, true, false), true},
        {"phone.jpg", PhonePhoto(64, 48, 3, 1, false), false},
        {"bare.jpg", qvtest::MakeJpeg(50, 40, 4), false},
    };
    for (const Picture& picture : all)
        Photo(picture.name, picture.bytes);
    // Confirms that the little-endian picture is read as located before the cases rely on it.
    ASSERT_TRUE(qv::ReadPictureFacts(all[1].bytes).HasLocation);

    struct Case {
        std::vector<std::string> pictures;
        std::vector<std::string> options;
        std::string err;
    };
    // The verb follows the number of located pictures and the noun the total: "1 of 2 pictures
    // carries", but "1 of 1 picture carried". Names appear in the order of the arguments, and only
    // those of located pictures.
    const std::vector<Case> cases = {
        {{"home.jpg", "phone.jpg"},
         {},
         "quiltview-cli: 1 of 2 pictures carries the place where it was taken (GPS): home.jpg; its copy keeps it "
         "(--strip-location removes it)\n"},
        {{"home.jpg", "park.jpg", "bare.jpg"},
         {},
         "quiltview-cli: 2 of 3 pictures carry the place where they were taken (GPS): home.jpg, park.jpg; their "
         "copies keep it (--strip-location removes it)\n"},
        {{"home.jpg", "park.jpg", "bare.jpg", "phone.jpg"},
         {"--strip-location"},
         "quiltview-cli: 2 of 4 pictures carried the place where they were taken (GPS): home.jpg, park.jpg; it was "
         "removed from their copies\n"},
        {{"park.jpg"},
         {"--strip-location"},
         "quiltview-cli: 1 of 1 picture carried the place where it was taken (GPS): park.jpg; it was removed from its "
         "copy\n"},
        {{"phone.jpg", "bare.jpg"}, {}, ""},
        {{"phone.jpg"}, {"--strip-location"}, ""},
        {{"home.jpg", "park.jpg"}, {"--quiet"}, ""},
    };
    for (const Case& c : cases) {
        const std::string shown = ::testing::PrintToString(c.pictures) + ::testing::PrintToString(c.options);
        SCOPED_TRACE(shown);
        fs::remove_all(File("out"));
        fs::create_directory(File("out"));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", File("out/index.html")});
        for (const std::string& name : c.pictures)
            args.push_back(File("photos/" + name));
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The whole of standard error is compared, so any further message fails the case, and an
        // empty string means silence.
        EXPECT_EQ(r.err, c.err);

        // Only the first option is looked at, so a case that combines options must put
        // --strip-location first.
        const bool strip = !c.options.empty() && c.options[0] == "--strip-location";
        for (const Picture& picture : all) {
            if (std::find(c.pictures.begin(), c.pictures.end(), picture.name) == c.pictures.end())
                continue;
            const Bytes copy = qvtest::ReadBytes(File("out/" + picture.name));
            // A picture without a location is copied untouched even when stripping is asked for,
            // so the byte comparison holds for it in both modes.
            if (!strip || !picture.located) {
                EXPECT_TRUE(copy == picture.bytes) << picture.name << ": not byte for byte";
                continue;
            }
            // Only the location goes: the engine's stripped bytes, orientation and date kept.
            const qv::WithoutLocationResult stripped = qv::WithoutLocation(picture.bytes.data(), picture.bytes.size());
            ASSERT_EQ(stripped.Status, qv::LocationRemoval::Removed);
            EXPECT_TRUE(copy == stripped.Bytes) << picture.name;
            const qv::PictureFacts facts = qv::ReadPictureFacts(copy);
            EXPECT_FALSE(facts.HasLocation) << picture.name;
            // For park.jpg this means that orientation 6 survives, without which the stripped copy
            // would be shown lying on its side.
            EXPECT_EQ(facts.Orientation, qv::ReadPictureFacts(picture.bytes).Orientation) << picture.name;
            EXPECT_TRUE(facts.DateTimeOriginal.has_value()) << picture.name;
        }
    }
}

// Stripping a picture's own file would change the original: refused before anything is
// written, saying what to do; elsewhere the same pictures are stripped, and a run again
// with nothing changed writes nothing.
TEST_F(PhonePhotos, StrippingNeverTouchesTheOriginal)
{
    const std::string home = Photo("home.jpg", PhonePhoto(64, 48, 1, 1, true));
    const std::string bare = Photo("bare.jpg", qvtest::MakeJpeg(50, 40, 4));
    fs::create_directory(File("out"));
    // Prepares the second refusal below: this run does not strip, so out/home.jpg is a copy that
    // still carries its location.
    const ProcessResult kept = Run({"-o", File("out/index.html"), home, bare});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;

    // Beside the pictures themselves, and a reopened page whose copies carry it.
    for (const std::string& page : {File("photos/index.html"), File("out/index.html")}) {
        SCOPED_TRACE(page);
        const std::string folder = fs::path(page).parent_path();
        std::vector<std::string> args = {"--strip-location"};
        // With --from and no -o the page is written back where it was, and its pictures are the
        // files beside it. out/home.jpg is then source and copy at once, just as photos/home.jpg
        // is when the page goes into photos/.
        if (page == File("out/index.html"))
            args.insert(args.end(), {"--from", page});
        else
            args.insert(args.end(), {"-o", page, home, bare});
        // Taken anew for each page and covering all of dir_, so a stray write to the originals,
        // the earlier copies or the page itself would show.
        const qvclitest::Tree tree = qvclitest::TreeOf(dir_.Path());
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err,
                  "quiltview-cli: Cannot remove the location from " + folder +
                      "/home.jpg: the page goes beside the picture, so its copy is the picture's own file, "
                      "which is never changed; write the page into another folder\n");
        EXPECT_TRUE(qvclitest::TreeOf(dir_.Path()) == tree) << "something was written";
    }

    fs::create_directory(File("clean"));
    // The same page is accepted once -o names another folder: out/home.jpg is now only read, and
    // the stripped bytes go to clean/home.jpg.
    const ProcessResult clean =
        Run({"--strip-location", "--from", File("out/index.html"), "-o", File("clean/index.html")});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_NE(clean.err.find("it was removed from its copy"), std::string::npos) << clean.err;
    EXPECT_FALSE(qv::ReadPictureFacts(qvtest::ReadBytes(File("clean/home.jpg"))).HasLocation);

    // Again: the stripped copy already holds what would be written.
    const qvclitest::Identities before = qvclitest::IdentitiesOf(File("clean"));
    const ProcessResult again = Run({"--strip-location", "--from", File("clean/index.html")});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err, "") << "its copy carries no location now";
    // Here home.jpg does carry a location, so standard error is not expected to be empty.
    // Stripping it again gives the bytes clean/home.jpg already holds, and the file can stay as it
    // is.
    const ProcessResult fromOriginals = Run({"--strip-location", "-o", File("clean/index.html"), home, bare});
    EXPECT_EQ(fromOriginals.exitCode, 0) << fromOriginals.err;
    // Compares with the state before both repeated runs, so a file rewritten by either of them
    // would be listed.
    EXPECT_EQ(Rewritten(before, qvclitest::IdentitiesOf(File("clean"))), std::vector<std::string>{});
}

// A picture that keeps its location where it cannot be cleared: refused before anything is
// written, with the reason, whatever its place in the list.
TEST_F(PhonePhotos, StrippingRefusesALocationOutOfReachBeforeWriting)
{
    const std::string home = Photo("home.jpg", PhonePhoto(64, 48, 1, 1, true));
    const std::string odd =
        Photo("odd.jpg", qvtest::WithSegments(qvtest::MakeJpeg(50, 40, 4), qvtest::ExtendedXmpLatitude(80)));
    fs::create_directory(File("out"));
    const qvclitest::Tree tree = qvclitest::TreeOf(dir_.Path());
    // The picture that can be stripped comes first and the impossible one last. A run that handled
    // them one at a time would have written home.jpg before meeting the refusal; the unchanged
    // tree shows that all are checked beforehand.
    const ProcessResult r = Run({"--strip-location", "-o", File("out/index.html"), home, odd});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err,
              "quiltview-cli: Cannot remove the location from " + odd +
                  ": the picture records it in a form that cannot be cleared without risk to the rest of its "
                  "metadata; keep the locations, or leave the picture out\n");
    EXPECT_TRUE(qvclitest::TreeOf(dir_.Path()) == tree) << "something was written";

    // The same two pictures pass without --strip-location, so the refusal comes from stripping and
    // not from the unusual metadata, which is copied as it stands.
    const ProcessResult kept = Run({"-o", File("out/index.html"), home, odd});
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_TRUE(qvtest::ReadBytes(File("out/odd.jpg")) == qvtest::ReadBytes(odd));
}

}  // namespace
