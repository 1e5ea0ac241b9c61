// Every hostile fixture and every input the fuzzer once crashed on, swept through the
// picture code: nothing may escape but a qv::Exception, a decoding has the size the
// header promised, and a screen of 8 bits per pixel (palette decoding) fails exactly
// where colour decoding fails.

#include "Errors.h"
#include "JPEGImage.h"
#include "Support.h"
#include "Thumbnail.h"

#include <gtest/gtest.h>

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

// Loading, showing, a thumbnail and its encoding; only qv::Exception may come out.
void Thumbnail(const Bytes& bytes)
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
        EXPECT_EQ(reloaded.Width(), qv::ThumbnailWidth);
    } catch (const qv::Exception&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a qv::Exception: " << e.what();
    }
}

std::vector<std::string> SweptFiles()
{
    std::vector<std::string> files = RegressionFiles();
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

TEST(Sweep, NothingButClearErrorsFromThumbnails)
{
    for (const std::string& file : SweptFiles()) {
        SCOPED_TRACE(file);
        Thumbnail(ReadBytes(file));
    }
}

}  // namespace
