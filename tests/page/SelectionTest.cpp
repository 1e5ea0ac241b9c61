// The selection: order, the one rule for names that are the same, and its index errors.

#include "Selection.h"
#include "Errors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<qv::TJPEGPic> Picture(const std::string& caption = "")
{
    auto picture = std::make_unique<qv::TJPEGPic>();
    picture->LoadFromBytes(qvtest::MakeJpeg(8, 6, 1));
    picture->Caption = caption;
    return picture;
}

}  // namespace

TEST(Selection, SameNameIgnoringCase)
{
    struct Case {
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"a.jpg", "A.JPG", true},
        {"Thumba.jpg", "THUMBA.jpg", true},
        {"Ärger.jpg", "ärger.JPG", true},
        {"ΣΟΦΙΑ.jpg", "σοφια.jpg", true},
        {"a.jpg", "b.jpg", false},
        {"a.jpg", "a.jpg.jpg", false},
        {"ä.jpg", "a.jpg", false},
        // Bytes that are not UTF-8 compare as they are.
        {"\xC4.jpg", "\xC4.jpg", true},
        {"\xC4.jpg", "\xE4.jpg", false},
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv::SameNameIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// Names are the file system's bytes; a name that is taken ignoring case is refused
// whatever folder it came from, and nothing changes.
TEST(Selection, KeepsTheOrderOfAddingAndRefusesATakenName)
{
    qv::Selection selection;
    EXPECT_TRUE(selection.Append("b.jpg", Picture("B")));
    EXPECT_TRUE(selection.Append("A.jpg", Picture("A")));
    EXPECT_TRUE(selection.Append("\xC4rger.jpg", Picture()));
    EXPECT_FALSE(selection.Append("B.JPG", Picture("other")));
    EXPECT_FALSE(selection.Append("\xC4rger.jpg", Picture()));
    ASSERT_EQ(selection.Count(), 3);
    EXPECT_EQ(selection.Find("a.JPG"), 1);
    EXPECT_EQ(selection.Find("c.jpg"), -1);

    const std::vector<qv::PageEntry> entries = selection.PageEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, "b.jpg");
    EXPECT_EQ(entries[0].Picture->Caption, "B");
    EXPECT_EQ(entries[1].Name, "A.jpg");
    EXPECT_EQ(entries[2].Name, "\xC4rger.jpg");
    EXPECT_EQ(entries[1].Picture, &selection.Picture(1));
}

TEST(Selection, RemovingAndIndexErrors)
{
    qv::Selection selection;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        selection.Append(name, Picture());
    selection.Remove(1);
    ASSERT_EQ(selection.Count(), 2);
    EXPECT_EQ(selection.Name(1), "c.jpg");
    // A removed name can come in again.
    EXPECT_TRUE(selection.Append("B.jpg", Picture()));

    EXPECT_EQ(qvtest::ErrorOf<qv::EListError>([&] { selection.Remove(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(qvtest::ErrorOf<qv::EListError>([&] { selection.Name(3); }), "List index out of bounds (3)");
    EXPECT_EQ(qvtest::ErrorOf<qv::EListError>([&] { selection.Picture(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(selection.Count(), 3);

    selection.Clear();
    EXPECT_TRUE(selection.Empty());
    EXPECT_TRUE(selection.PageEntries().empty());
}
