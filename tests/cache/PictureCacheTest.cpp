// The window keeps the views it has shown (a picture scaled to the box, or its corner at
// natural size) under a memory budget, dropping the least recently used first, without
// changing what a showing gives.

#include "PictureCache.h"

#include "DisplayView.h"
#include "Errors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using qv::PictureCache;
using qv::TBitmap;
using qv::TJPEGPic;
using qv::ViewKey;
using qv::ViewKind;
using qvtest::ScopedEnv;

// A small picture whose pixels depend on `seed`, encoded by our own encoder and loaded
// back from its bytes, as a picture read from a file is.
std::unique_ptr<TJPEGPic> MakePicture(int width, int height, int seed)
{
    TBitmap pixels(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x + 0] = static_cast<std::uint8_t>(x * 3 + seed * 7);
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 5 + seed * 11);
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y) * 2 + seed * 13);
        }
    }
    qv::TJPEGImage encoder;
    encoder.Assign(pixels);
    encoder.SetCompressionQuality(90);
    std::vector<std::uint8_t> bytes = encoder.EncodedBytes();
    auto picture = std::make_unique<TJPEGPic>();
    picture->LoadFromBytes(std::move(bytes));
    return picture;
}

std::size_t ViewBytes(int width, int height) { return static_cast<std::size_t>(width) * height * 3; }

// The box the tests show pictures in: smaller than the window's, so that a few views
// fill a small budget.
constexpr int BoxWidth = 60, BoxHeight = 45;

ViewKey Scaled(const TJPEGPic& picture) { return {&picture, ViewKind::Scaled, BoxWidth, BoxHeight}; }
ViewKey Corner(const TJPEGPic& picture) { return {&picture, ViewKind::Corner, BoxWidth, BoxHeight}; }

// Shows a picture through the cache, as the window does.
std::shared_ptr<const TBitmap> Show(PictureCache& cache, const TJPEGPic& picture, ViewKind kind = ViewKind::Scaled)
{
    const ViewKey key{&picture, kind, BoxWidth, BoxHeight};
    return cache.View(key, [&] {
        return kind == ViewKind::Scaled ? qv::ScaledView(picture, BoxWidth, BoxHeight)
                                        : qv::CornerView(picture, BoxWidth, BoxHeight);
    });
}

TEST(PictureCache, ShowingEveryEntryOfAHundredPicturesStaysWithinTheBudget)
{
    constexpr int count = 100;
    // Room for exactly seven views.
    const std::size_t budget = 7 * ViewBytes(BoxWidth, BoxHeight) + ViewBytes(BoxWidth, BoxHeight) / 2;
    PictureCache cache(budget);

    std::vector<std::unique_ptr<TJPEGPic>> selection;
    for (int i = 0; i < count; ++i)
        selection.push_back(MakePicture(160, 120, i));

    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < count; ++i) {
            const auto shown = Show(cache, *selection[i]);
            ASSERT_EQ(shown->Width(), BoxWidth);
            ASSERT_EQ(shown->Height(), BoxHeight);
            ASSERT_LE(cache.HeldBytes(), budget) << "after showing entry " << i;

            // Counted over the selection itself, not only what the cache believes.
            std::size_t held = 0;
            int withView = 0;
            for (const auto& picture : selection)
                if (cache.Holds(Scaled(*picture))) {
                    held += ViewBytes(BoxWidth, BoxHeight);
                    ++withView;
                }
            ASSERT_EQ(held, cache.HeldBytes());
            ASSERT_EQ(withView, std::min(i + 1 + round * count, 7));
            ASSERT_EQ(cache.Views(), static_cast<std::size_t>(withView));
        }
    }
    // The seven shown last keep their views; everything before them was dropped.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(cache.Holds(Scaled(*selection[i])), i >= count - 7) << "entry " << i;
    // No picture was given a decoded bitmap for it.
    for (const auto& picture : selection)
        EXPECT_FALSE(picture->HasBitmap());
}

TEST(PictureCache, TheLeastRecentlyShownIsDroppedFirst)
{
    PictureCache cache(3 * ViewBytes(BoxWidth, BoxHeight));
    std::vector<std::unique_ptr<TJPEGPic>> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.push_back(MakePicture(64, 48, i));

    for (int i : {0, 1, 2, 0, 3})  // 0 is shown again before 3 arrives, so 1 is the oldest
        Show(cache, *pictures[i]);

    EXPECT_TRUE(cache.Holds(Scaled(*pictures[0])));
    EXPECT_FALSE(cache.Holds(Scaled(*pictures[1])));
    EXPECT_TRUE(cache.Holds(Scaled(*pictures[2])));
    EXPECT_TRUE(cache.Holds(Scaled(*pictures[3])));
    EXPECT_EQ(cache.HeldBytes(), 3 * ViewBytes(BoxWidth, BoxHeight));
}

TEST(PictureCache, TheTwoViewsOfAPictureAreKeptApart)
{
    PictureCache cache(10 * ViewBytes(BoxWidth, BoxHeight));
    const auto picture = MakePicture(90, 70, 3);
    const auto scaled = Show(cache, *picture, ViewKind::Scaled);
    const auto corner = Show(cache, *picture, ViewKind::Corner);
    EXPECT_FALSE(*scaled == *corner);
    EXPECT_EQ(cache.Views(), 2u);
    EXPECT_TRUE(cache.Holds(Scaled(*picture)));
    EXPECT_TRUE(cache.Holds(Corner(*picture)));
    EXPECT_EQ(Show(cache, *picture, ViewKind::Scaled), scaled) << "the view held is handed out again";
    EXPECT_EQ(Show(cache, *picture, ViewKind::Corner), corner);
    // Another box size is another view.
    cache.View({picture.get(), ViewKind::Scaled, 30, 30}, [&] { return qv::ScaledView(*picture, 30, 30); });
    EXPECT_EQ(cache.Views(), 3u);
}

TEST(PictureCache, ADroppedViewIsMadeAgainWithTheSamePixels)
{
    auto picture = MakePicture(90, 70, 5);
    auto other = MakePicture(90, 70, 6);
    PictureCache cache(ViewBytes(BoxWidth, BoxHeight));

    const TBitmap first = *Show(cache, *picture);
    const TBitmap unrelated = *Show(cache, *other);  // pushes the first picture's view out
    ASSERT_FALSE(cache.Holds(Scaled(*picture)));
    const TBitmap second = *Show(cache, *picture);
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first == unrelated);
}

TEST(PictureCache, AViewLargerThanTheBudgetIsShownButNotKept)
{
    auto picture = MakePicture(200, 100, 1);
    PictureCache cache(ViewBytes(BoxWidth, BoxHeight) - 1);
    const auto shown = Show(cache, *picture);
    EXPECT_EQ(shown->Width(), BoxWidth);
    EXPECT_FALSE(cache.Holds(Scaled(*picture)));
    EXPECT_EQ(cache.HeldBytes(), 0u);
}

TEST(PictureCache, AForgottenPictureIsNoLongerCounted)
{
    PictureCache cache(ViewBytes(BoxWidth, BoxHeight) * 10);
    auto a = MakePicture(50, 50, 1);
    auto b = MakePicture(50, 50, 2);
    Show(cache, *a, ViewKind::Scaled);
    Show(cache, *a, ViewKind::Corner);  // 50 x 45 of it
    Show(cache, *b);
    ASSERT_EQ(cache.HeldBytes(), 2 * ViewBytes(BoxWidth, BoxHeight) + ViewBytes(50, 45));
    cache.Forget(a.get());
    a.reset();
    EXPECT_EQ(cache.HeldBytes(), ViewBytes(BoxWidth, BoxHeight));
    EXPECT_EQ(cache.Views(), 1u);
}

TEST(PictureCache, AFailedShowingLeavesTheCacheAsItWas)
{
    PictureCache cache(ViewBytes(BoxWidth, BoxHeight) * 10);
    auto good = MakePicture(50, 50, 1);
    TJPEGPic empty;  // an empty stream never decodes
    Show(cache, *good);
    EXPECT_THROW(Show(cache, empty), qv::Exception);
    EXPECT_EQ(cache.HeldBytes(), ViewBytes(BoxWidth, BoxHeight));
    EXPECT_EQ(cache.Views(), 1u);
    EXPECT_FALSE(cache.Holds(Scaled(empty)));
}

struct BudgetCase {
    const char* value;  // nullptr: not set
    std::size_t expected;
};

class DefaultBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(DefaultBudget, ComesFromTheEnvironment)
{
    const ScopedEnv env("QUILTVIEW_CACHE_MB", GetParam().value);
    EXPECT_EQ(PictureCache::DefaultBudget(), GetParam().expected);
}

constexpr std::size_t MiB = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(Values, DefaultBudget,
                         testing::Values(BudgetCase{nullptr, 512 * MiB}, BudgetCase{"", 512 * MiB},
                                         BudgetCase{"64", 64 * MiB}, BudgetCase{"0", 0}, BudgetCase{"2048", 2048 * MiB},
                                         BudgetCase{"-5", 512 * MiB}, BudgetCase{"12abc", 512 * MiB},
                                         BudgetCase{"1.5", 512 * MiB}));

}  // namespace
