// Every hostile fixture and every input the fuzzer once crashed on, swept through the
// picture code: nothing may escape but a qv::Exception, a decoding has the size the
// header promised, and a screen of 8 bits per pixel (palette decoding) fails exactly
// where colour decoding fails.

#include "Errors.h"
#include "JPEGImage.h"
#include "Support.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

using namespace qvrobust;

namespace {

// What one pass through the picture code gave: "ok WxH" or the failure's message.
std::string Decode(const Bytes& bytes, bool palette)
{
    qv::DefaultJPEGSettings().PixelFormat8Bit = palette;
    qv::TJPEGPic picture;
    qv::DefaultJPEGSettings().PixelFormat8Bit = false;
    try {
        picture.LoadFromBytes(bytes);
        qv::TBitmap shown;
        picture.AssignTo(shown);
        if (shown.Width() != picture.Width() || shown.Height() != picture.Height())
            return "decoded size differs from the header";
        return "ok " + std::to_string(shown.Width()) + "x" + std::to_string(shown.Height());
    } catch (const qv::Exception& e) {
        return e.Message();
    }
}

// Loading, showing, a thumbnail and its encoding: "ok" with the thumbnail read back at
// the thumbnail's width, or the qv::Exception's message; anything else is a failure.
std::string Thumbnail(const Bytes& bytes)
{
    qv::TJPEGPic picture;
    try {
        picture.LoadFromBytes(bytes);
        qv::TBitmap source, thumbBitmap;
        qv::TJPEGImage thumbPicture;
        qv::MakeThumbnail(picture, source, thumbBitmap, thumbPicture);
        qv::EncodeThumbnail(thumbPicture, 75);
        qv::TJPEGImage reloaded;
        reloaded.LoadFromBytes(thumbPicture.EncodedBytes());
        if (reloaded.Width() != qv::ThumbnailWidth)
            return "thumbnail " + std::to_string(reloaded.Width()) + " wide";
        return "ok";
    } catch (const qv::Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return std::string("not a qv::Exception: ") + e.what();
    }
}

std::vector<std::string> SweptFiles()
{
    std::vector<std::string> files = RegressionFiles();
    std::printf("sweeping %zu kept fuzzer input(s) from tests/robustness/regressions\n", files.size());
    for (const auto& entry : std::filesystem::directory_iterator(FixtureDir())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() > 4 && name.substr(name.size() - 4) == ".jpg")
            files.push_back(entry.path().string());
    }
    return files;
}

TEST(Sweep, PaletteDecodingFailsWhereColourDecodingFails)
{
    const std::vector<std::string> files = SweptFiles();
    ASSERT_GT(files.size(), 40u) << "the fixtures are missing";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const Bytes bytes = ReadBytes(file);
        EXPECT_EQ(Decode(bytes, true), Decode(bytes, false));
    }
}

// A picture that decodes gives a thumbnail of the thumbnail's width, unless it is so flat
// that its thumbnail would have one row or none (the resampler's failures) or so tall
// and narrow that its thumbnail would pass the decoding limit ("Out of memory"); one
// that does not decode fails in the thumbnail maker with the same message.
TEST(Sweep, ThumbnailsSucceedOrFailAsDecodingDoes)
{
    const std::vector<std::string> files = SweptFiles();
    ASSERT_GT(files.size(), 40u) << "the fixtures are missing";
    int made = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const Bytes bytes = ReadBytes(file);
        const std::string decoded = Decode(bytes, false);
        const std::string thumbnail = Thumbnail(bytes);
        if (decoded.rfind("ok ", 0) == 0) {
            EXPECT_TRUE(thumbnail == "ok" || thumbnail == "Floating point division by zero" ||
                        thumbnail == "Scan line index out of range" || thumbnail == "Out of memory")
                << decoded << " gave " << thumbnail;
            made += thumbnail == "ok" ? 1 : 0;
        } else {
            EXPECT_EQ(thumbnail, decoded);
        }
    }
    EXPECT_GT(made, 10) << "most hostile fixtures still make a thumbnail";
}

}  // namespace
