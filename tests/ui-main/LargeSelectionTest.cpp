// A selection of thousands of pictures: what the window holds of them (their files'
// bytes, the views it has shown) stays under its budgets, counted, not timed.

#include "WindowHarness.h"

#include "Pictures.h"
#include "TestSupport.h"

#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LargeSelection, TwoThousandPicturesStayUnderTheBudgets)
{
    // 1 MiB for the files' bytes and 1 MiB for the shown views: two thousand pictures
    // of a few kilobytes each, and a few dozen views, pass both many times over.
    qvtest::ScopedEnv bytes("QUILTVIEW_BYTES_MB", "1");
    qvtest::ScopedEnv views("QUILTVIEW_CACHE_MB", "1");
    uitest::WindowHarness h;
    const std::string folder = h.Dir().toStdString();
    QList<QByteArray> paths;
    for (int i = 0; i < 2000; ++i) {
        const std::string path = folder + "/p" + std::to_string(i) + ".jpg";
        qvtest::WriteBytes(path, qvtest::MakeJpeg(24, 18, static_cast<unsigned>(i), 95));
        paths.push_back(QByteArray::fromStdString(path));
    }
    h.Start();
    qv::TForm1& form = h.Form();
    emit form.SelectedFilesList->FilesDropped(paths);
    h.WaitForLoader();
    ASSERT_EQ(form.SelectedFilesList->count(), 2000);
    const qv::Selection& selection = form.SelectedFilesList->Entries();
    EXPECT_LE(selection.HeldBytes(), selection.BytesBudget());
    EXPECT_EQ(selection.BytesBudget(), std::size_t{1} << 20);
    std::size_t held = 0, holding = 0;
    for (int i = 0; i < selection.Count(); ++i) {
        held += selection.Picture(i).HeldBytes();
        holding += selection.Picture(i).HeldBytes() > 0 ? 1 : 0;
        EXPECT_FALSE(selection.Picture(i).HasBitmap()) << "no full-size bitmap is kept";
    }
    EXPECT_EQ(held, selection.HeldBytes());
    EXPECT_LT(holding, 2000u) << "the budget made the oldest let their bytes go";

    // Every thirtieth entry shown, scaled to the box (100 KB a view), and every picture
    // still shows, those whose bytes went read again from their files.
    h.ToggleScaled();
    for (int i = 0; i < 2000; i += 30) {
        h.ClickEntry(i);
        EXPECT_LE(form.Cache().HeldBytes(), form.Cache().Budget()) << i;
    }
    EXPECT_FALSE(h.Displayed().isNull());
    EXPECT_TRUE(h.Boxes().Errors.isEmpty()) << h.Boxes().Errors.join("; ").toStdString();
    EXPECT_LE(selection.HeldBytes(), selection.BytesBudget());
}

}  // namespace
