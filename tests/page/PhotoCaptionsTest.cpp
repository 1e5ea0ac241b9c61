// Captions taken from the photos' descriptions: XMP before IPTC before EXIF, blank text
// and what cameras write into every picture passed over, the text escaped for HTML.

#include "PhotoCaptions.h"
#include "Exif.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table: the descriptions stand in the order XMP, IPTC, EXIF, and the label becomes
// the test's name, so it must be unique and hold only letters and digits.
struct CaptionCase {
    const char* label;
    qv::PhotoDescriptions descriptions;
    std::string caption;
};

class CaptionsFromPhotos : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionsFromPhotos, FirstUsableSourceEscaped)
{
    // An empty expected caption means that no source was usable.
    EXPECT_EQ(qv::CaptionFromDescriptions(GetParam().descriptions), GetParam().caption);
}

// Rows with several sources show the fall-through: in BlankIsNone the XMP text is only white
// space, so IPTC is taken and trimmed to "Iptc". Folder names count as boilerplate with either
// slash and in either case, while a sentence that merely starts with DCIM is kept. In Escaped each
// ampersand must be escaped once; replacing it after the angle brackets would turn "&lt;" into
// "&amp;lt;".
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptionsFromPhotos,
    ::testing::Values(CaptionCase{"Nothing", {}, ""}, CaptionCase{"XmpFirst", {"Xmp", "Iptc", "Exif"}, "Xmp"},
                      CaptionCase{"IptcWhenNoXmp", {"", "Iptc", "Exif"}, "Iptc"},
                      CaptionCase{"ExifLast", {"", "", "Exif"}, "Exif"},
                      CaptionCase{"BlankIsNone", {" \t\r\n", "  Iptc  ", ""}, "Iptc"},
                      CaptionCase{"BoilerplateIsNone", {"", "SONY DSC", "OLYMPUS DIGITAL CAMERA  "}, ""},
                      CaptionCase{"BoilerplatePassedForTheNext", {"Exif_JPEG_PICTURE", "", "Our dog"}, "Our dog"},
                      CaptionCase{"CameraFolder", {"DCIM\\100MEDIA", "", "dcim/101_PANA"}, ""},
                      CaptionCase{"FolderLikeButText", {"DCIMs are folders", "", ""}, "DCIMs are folders"},
                      CaptionCase{"Escaped",
                                  {"Fish & chips <b>hot</b> > cold", "", ""},
                                  "Fish &amp; chips &lt;b&gt;hot&lt;/b&gt; &gt; cold"},
                      CaptionCase{"NonAsciiKept", {"", "\xC3\x89t\xC3\xA9", ""}, "\xC3\x89t\xC3\xA9"}),
    [](const ::testing::TestParamInfo<CaptionCase>& row) { return std::string(row.param.label); });

// A plain test beside the parameterized ones, run once without a row.
TEST(CaptionsFromPhotos, BoilerplateIgnoresCaseAndBlanks)
{
    for (const char* text : {"sony dsc", " Minolta DSC ", "KODAK Digital Still Camera", "DIGITAL CAMERA", "DCIM"})
        EXPECT_TRUE(qv::IsCameraBoilerplate(text)) << text;
    // The whole text has to match, so a longer phrase is a real caption. Empty text is not
    // boilerplate either, though it gives no caption.
    for (const char* text : {"SONY DSC at night", "Digital cameras", "DCIMX", ""})
        EXPECT_FALSE(qv::IsCameraBoilerplate(text)) << text;
}

}  // namespace
