// The selection: order, the one rule for names that are the same, and its index errors.

#include "Selection.h"
#include "Errors.h"
#include "ExifBuilder.h"
#include "TestSupport.h"
#include "WhenTaken.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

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

// A HEIC goes on the page as a JPEG of its own name; the run's messages still name the
// user's file.
TEST(Selection, AHeicIsLinkedAsItsJpegAndShownByItsOwnName)
{
    qv::Selection selection;
    for (const char* name : {"a.jpg", "IMG_0003.HEIC", "b.heif"})
        ASSERT_TRUE(selection.Append(name, Picture()));
    const std::vector<qv::PageEntry> entries = selection.PageEntries();
    ASSERT_EQ(entries.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.jpg", "a.jpg"}, {"IMG_0003.jpg", "IMG_0003.HEIC"}, {"b.jpg", "b.heif"}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Name, expected[i].first);
        EXPECT_EQ(qv::ShownName(entries[i]), expected[i].second);
    }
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

namespace {

std::vector<std::string> Names(const qv::Selection& selection)
{
    std::vector<std::string> names;
    for (int i = 0; i < selection.Count(); ++i)
        names.push_back(selection.Name(i));
    return names;
}

void Fill(qv::Selection& selection, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        ASSERT_TRUE(selection.Append(name, Picture(name)));
}

}  // namespace

TEST(Selection, MoveAnEntry)
{
    struct Case {
        int from, to;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {0, 0, {"a", "b", "c", "d"}}, {0, 1, {"b", "a", "c", "d"}}, {1, 0, {"b", "a", "c", "d"}},
        {0, 3, {"b", "c", "d", "a"}}, {3, 0, {"d", "a", "b", "c"}}, {2, 1, {"a", "c", "b", "d"}},
        {1, 2, {"a", "c", "b", "d"}},
    };
    for (const Case& c : cases) {
        qv::Selection selection;
        Fill(selection, {"a", "b", "c", "d"});
        selection.Move(c.from, c.to);
        EXPECT_EQ(Names(selection), c.order) << c.from << " -> " << c.to;
        // Each name still finds its own entry and picture.
        for (int i = 0; i < selection.Count(); ++i) {
            EXPECT_EQ(selection.Find(c.order[static_cast<std::size_t>(i)]), i);
            EXPECT_EQ(selection.Picture(i).Caption, c.order[static_cast<std::size_t>(i)]);
        }
        EXPECT_FALSE(selection.Append("A", Picture()));
    }
    qv::Selection selection;
    Fill(selection, {"a", "b"});
    EXPECT_EQ(qvtest::ErrorOf<qv::EListError>([&] { selection.Move(2, 0); }), "List index out of bounds (2)");
    EXPECT_EQ(qvtest::ErrorOf<qv::EListError>([&] { selection.Move(0, -1); }), "List index out of bounds (-1)");
    EXPECT_EQ(Names(selection), (std::vector<std::string>{"a", "b"}));
}

TEST(Selection, NameOrderIsTheFileListsOrder)
{
    // Ignoring case first, then by bytes; characters by their lower-case code points (not
    // by a language's alphabet: "\xC3\xA4" comes after "z", as in the list); a name that is
    // not UTF-8 by its bytes as Latin-1 letters.
    const std::vector<std::string> sorted = {
        "a.jpg",
        "B.jpg",
        "b.jpg",
        "b10.jpg",
        "b2.jpg",
        "Mz.jpg",
        // U+00FC in UTF-8, the same letter in Latin-1, then U+00FD.
        "M\xC3\xBCller.jpg",
        "M\xFCller.jpg",
        "M\xC3\xBDx.jpg",
        "Z.jpg",
        "\xC3\x84rger.jpg",
        "\xC3\xA4rger.jpg",
        "\xCE\xA3\xCE\xBF.jpg",
        "\xCF\x83\xCE\xBF.jpg",
    };
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_TRUE(qv::NameOrderLess(sorted[i], sorted[i + 1])) << sorted[i] << " < " << sorted[i + 1];
        EXPECT_FALSE(qv::NameOrderLess(sorted[i + 1], sorted[i])) << sorted[i + 1] << " < " << sorted[i];
    }
    EXPECT_FALSE(qv::NameOrderLess("a.jpg", "a.jpg"));

    qv::Selection selection;
    const std::vector<std::string> names = {"Z.jpg", "b2.jpg", "M\xFCller.jpg", "a.jpg", "b10.jpg", "\xC3\x84rger.jpg"};
    Fill(selection, names);
    selection.Sort(qv::SelectionOrder::Name);
    EXPECT_EQ(Names(selection),
              (std::vector<std::string>{"a.jpg", "b10.jpg", "b2.jpg", "M\xFCller.jpg", "Z.jpg", "\xC3\x84rger.jpg"}));
    EXPECT_EQ(selection.Picture(0).Caption, "a.jpg");
    EXPECT_EQ(selection.Find("z.JPG"), 4);
}

// By the date in the EXIF data, else the file's time; pictures with neither keep their
// order after all others.
TEST(Selection, DateTakenOrder)
{
    using namespace qvtest;
    TempDir dir;
    const auto withDate = [](const std::string& date, unsigned seed) {
        ExifTree tree;
        tree.Directories = {Directory({PointerField(tiff::ExifIfd, 1)}),
                            Directory({AsciiField(tiff::DateTimeOriginal, date)})};
        return WithSegments(MakeJpeg(40, 30, seed), {ExifSegment(LayTiff(tree).Data)});
    };
    // Local times of the files' modification times, as a camera's clock would show them.
    const auto localTime = [](int year, int month, int day, int hour) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    };
    struct File {
        std::string name;
        Bytes bytes;
        std::time_t modified;
    };
    const std::vector<File> files = {
        {"late.jpg", withDate("2021:07:04 18:30:12", 1), localTime(2000, 1, 1, 12)},
        {"file-2020.jpg", MakeJpeg(40, 30, 2), localTime(2020, 3, 1, 12)},
        {"early.jpg", withDate("2019:11:30 23:59:58", 3), localTime(2024, 1, 1, 12)},
        {"same-a.jpg", withDate("2021:01:01 00:00:00", 4), localTime(2001, 1, 1, 12)},
        {"file-2021.jpg", MakeJpeg(40, 30, 5), localTime(2021, 3, 1, 12)},
        {"same-b.jpg", withDate("2021:01:01 00:00:00", 6), localTime(2000, 1, 1, 12)},
    };
    qv::Selection selection;
    for (const File& file : files) {
        const std::string path = dir.File(file.name);
        WriteBytes(path, file.bytes);
        const timespec times[2] = {{file.modified, 0}, {file.modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        auto picture = std::make_unique<qv::TJPEGPic>();
        // Half of them hold their bytes; the others are read from their files.
        if (selection.Count() % 2 == 0)
            picture->LoadFromFile(path);
        else
            picture->LoadHeaderFromFile(path);
        selection.Append(file.name, std::move(picture));
    }
    // Pictures from memory without a date: no time at all.
    for (const std::string name : {"memory-1.jpg", "memory-2.jpg"}) {
        auto picture = std::make_unique<qv::TJPEGPic>();
        picture->LoadFromBytes(MakeJpeg(20, 20, 9));
        selection.Append(name, std::move(picture));
    }
    selection.Move(7, 0);  // memory-2 first: it stays before memory-1
    auto dated = std::make_unique<qv::TJPEGPic>();
    dated->LoadFromBytes(withDate("2020:06:01 08:00:00", 7));
    selection.Append("memory-dated.jpg", std::move(dated));

    selection.Sort(qv::SelectionOrder::DateTaken);
    EXPECT_EQ(Names(selection),
              (std::vector<std::string>{"early.jpg", "file-2020.jpg", "memory-dated.jpg", "same-a.jpg", "same-b.jpg",
                                        "file-2021.jpg", "late.jpg", "memory-2.jpg", "memory-1.jpg"}));
    const std::optional<qv::TakenAt> early = qv::WhenTaken(selection.Picture(0));
    ASSERT_TRUE(early);
    EXPECT_TRUE(early->FromExif);
    EXPECT_EQ(early->When.Text(), "2019:11:30 23:59:58");
    const std::optional<qv::TakenAt> file = qv::WhenTaken(selection.Picture(1));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->FromExif);
    EXPECT_EQ(file->When.Text(), "2020:03:01 12:00:00");
    EXPECT_EQ(qv::WhenTaken(selection.Picture(8)), std::nullopt);
}

// Moving and sorting keep the byte budget's bookkeeping: the oldest bytes still go first
// and the sum stays the sum.
TEST(Selection, ReorderingKeepsTheBytesBudget)
{
    qvtest::TempDir dir;
    qv::Selection selection;
    const qvtest::Bytes bytes = qvtest::MakeJpeg(64, 48, 3);
    for (int i = 0; i < 6; ++i) {
        const std::string name = "p" + std::to_string(5 - i) + ".jpg";
        qvtest::WriteBytes(dir.File(name), bytes);
        auto picture = std::make_unique<qv::TJPEGPic>();
        picture->LoadFromFile(dir.File(name));
        selection.Append(name, std::move(picture));
    }
    selection.SetBytesBudget(3 * bytes.size());
    EXPECT_EQ(selection.HeldBytes(), 3 * bytes.size());
    selection.Move(0, 5);
    selection.Move(4, 1);
    selection.Sort(qv::SelectionOrder::Name);
    std::size_t held = 0;
    for (int i = 0; i < selection.Count(); ++i)
        held += selection.Picture(i).HeldBytes();
    EXPECT_EQ(selection.HeldBytes(), held);
    // A new picture goes over the budget: pictures that still hold bytes let them go.
    qvtest::WriteBytes(dir.File("new.jpg"), bytes);
    auto picture = std::make_unique<qv::TJPEGPic>();
    picture->LoadFromFile(dir.File("new.jpg"));
    selection.Append("new.jpg", std::move(picture));
    held = 0;
    for (int i = 0; i < selection.Count(); ++i)
        held += selection.Picture(i).HeldBytes();
    EXPECT_EQ(selection.HeldBytes(), held);
    EXPECT_LE(held, 3 * bytes.size());
    EXPECT_GT(selection.Picture(selection.Count() - 1).HeldBytes(), 0u);
}
