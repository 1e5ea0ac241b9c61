// quiltview-cli --captions-from-photos on photos that exiftool described, as photo
// software does: XMP, IPTC and EXIF descriptions, camera boilerplate passed over, and
// a caption the user wrote always first.

#include "CliSupport.h"
#include "TestSupport.h"
#include "Tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qvtest::ProcessResult;
using qvtest::TempDir;

// One photo, what exiftool puts into it, and the markup expected after its image. The tags reach
// exiftool as separate arguments in this order, so an option such as -charset can stand before the
// assignment it governs.
struct Photo {
    std::string name;
    std::vector<std::string> tags;  // exiftool assignments
    std::string caption;            // in the page
};

TEST(CaptionsFromPhotos, EachSourceAndTheUsersCaptionFirst)
{
    QV_REQUIRE_EXIFTOOL();
    TempDir dir;
    const std::vector<Photo> photos = {
        {"xmp.jpg",
         {"-XMP-dc:Description=Sunset & <sea>", "-EXIF:ImageDescription=SONY DSC"},
         "Sunset &amp; &lt;sea&gt;"},
        {"iptc.jpg",
         {"-IPTC:Caption-Abstract=Caf\xC3\xA9 at noon", "-IPTC:CodedCharacterSet=UTF8"},
         "Caf\xC3\xA9 at noon"},
        {"latin.jpg", {"-charset", "iptc=Latin", "-IPTC:Caption-Abstract=Cr\xC3\xA8me"}, "Cr\xC3\xA8me"},
        {"exif.jpg", {"-EXIF:ImageDescription=Harbour"}, "Harbour"},
        {"camera.jpg", {"-EXIF:ImageDescription=OLYMPUS DIGITAL CAMERA"}, ""},
        {"typed.jpg", {"-XMP-dc:Description=From the photo"}, "Typed <I>by hand</I>"},
        {"bare.jpg", {}, ""},
    };
    // The option under test must stay first: the second run drops it with
    // args.erase(args.begin()).
    std::vector<std::string> args = {"--captions-from-photos", "--captions", dir.File("captions.txt"), "-o",
                                     dir.File("index.html")};
    for (const Photo& photo : photos) {
        qvtest::WriteBytes(dir.File(photo.name), qvtest::MakeJpeg(40, 30, 2));
        if (!photo.tags.empty()) {
            // Without -overwrite_original exiftool would leave a backup of each photo beside it.
            std::vector<std::string> exiftool = {"exiftool", "-q", "-overwrite_original"};
            exiftool.insert(exiftool.end(), photo.tags.begin(), photo.tags.end());
            exiftool.push_back(dir.File(photo.name));
            qvtest::RunTool(exiftool);
        }
        args.push_back(dir.File(photo.name));
    }
    // The user's caption keeps its markup in the page, while the description in xmp.jpg is text
    // and comes out escaped.
    qvtest::WriteText(dir.File("captions.txt"), "typed.jpg\tTyped <I>by hand</I>\n");

    const ProcessResult r = qvclitest::Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string page = qvtest::ReadText(dir.File("index.html"));
    for (const Photo& photo : photos) {
        // The line break belongs to the text searched for, so an empty caption is checked too: for
        // camera.jpg it must follow </A> at once, and any boilerplate in between makes the search
        // fail.
        const std::string cell =
            "<IMG SRC=\"Thumb" + photo.name + "\" ALT=\"\" ALIGN=Bottom></A>" + photo.caption + "\r\n";
        EXPECT_NE(page.find(cell), std::string::npos) << photo.name << "\n" << page;
    }

    // Without the option the photos' descriptions stay out of the page.
    args.erase(args.begin());
    // This run writes over the page of the first, so "Harbour", the caption of exif.jpg, can be
    // found only if the photo was read again.
    ASSERT_EQ(qvclitest::Cli(args).exitCode, 0);
    EXPECT_EQ(qvtest::ReadText(dir.File("index.html")).find("Harbour"), std::string::npos);
}

}  // namespace
