// The record of the files Quiltview wrote for a page: found again by any spelling of the
// page's path, never holding a picture's own file, and what is not the page's record (a
// damaged one, one of another page) lists nothing.

#include "PageRecord.h"
#include "GeneratePage.h"
#include "JPEGImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvtest::TempDir;

// The records of this test go to a state folder of its own.
class Record : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_STATE_HOME", state_.Path().c_str(), 1);
        fs::create_directory(File("pics"));
        for (const char* name : {"a.jpg", "b.jpg"}) {
            qvtest::WriteBytes(File(std::string("pics/") + name), qvtest::MakeJpeg(40, 30, 1));
            pictures_.emplace_back(std::make_unique<qv::TJPEGPic>());
            pictures_.back()->LoadFromFile(File(std::string("pics/") + name));
        }
    }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

    std::string File(const std::string& name) const { return dir_.File(name); }
    std::vector<qv::PageEntry> Entries() const
    {
        return {{"a.jpg", pictures_[0].get()}, {"b.jpg", pictures_[1].get()}};
    }
    static std::vector<qv::PictureOnPage> OnPage(const std::vector<qv::PageEntry>& entries)
    {
        std::vector<qv::PictureOnPage> pictures;
        for (const qv::PageEntry& entry : entries)
            pictures.push_back({entry, false});
        return pictures;
    }
    std::vector<std::string> RecordedNames(const std::string& page) const
    {
        std::vector<std::string> names;
        for (const qv::RecordedFile& file : qv::ReadPageRecord(page).Files)
            names.push_back(file.Name);
        return names;
    }

    TempDir dir_;
    TempDir state_;
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures_;
};

TEST_F(Record, OnePageByEverySpellingOfItsPath)
{
    fs::create_directory(File("out"));
    qv::GeneratePage(File("out/index.html"), Entries(), "", {}, qv::PageSettings{});
    qv::RecordRun(File("out/index.html"), OnPage(Entries()), {});
    const std::vector<std::string> all = {"Thumba.jpg", "a.jpg", "Thumbb.jpg", "b.jpg"};
    EXPECT_EQ(RecordedNames(File("out/index.html")), all);
    EXPECT_EQ(RecordedNames(File("pics/../out/index.html")), all);
    fs::create_directory_symlink(File("out"), File("link"));
    EXPECT_EQ(RecordedNames(File("link/index.html")), all);
    EXPECT_EQ(RecordedNames(File("out/other.html")), std::vector<std::string>{});
    EXPECT_TRUE(qv::RecordedUnchanged(qv::ReadPageRecord(File("out/index.html")), File("out/"), "b.jpg"));
    qvtest::WriteBytes(File("out/b.jpg"), qvtest::MakeJpeg(40, 30, 1));  // the same bytes, written again
    EXPECT_FALSE(qv::RecordedUnchanged(qv::ReadPageRecord(File("out/index.html")), File("out/"), "b.jpg"));
}

// Beside its pictures the copies are the pictures themselves: only the thumbnails are
// the page's, and a picture taken off leaves only its thumbnail behind.
TEST_F(Record, NeverAPicturesOwnFile)
{
    const std::string page = File("pics/index.html");
    qv::GeneratePage(page, Entries(), "", {}, qv::PageSettings{});
    qv::RecordRun(page, OnPage(Entries()), {});
    EXPECT_EQ(RecordedNames(page), (std::vector<std::string>{"Thumba.jpg", "Thumbb.jpg"}));
    const qv::Leftovers left = qv::RecordRun(page, OnPage({Entries()[0]}), qv::ReadPageRecord(page));
    EXPECT_EQ(left.Unused, std::vector<std::string>{File("pics/Thumbb.jpg")});
    EXPECT_EQ(left.Changed, std::vector<std::string>{});
}

TEST_F(Record, WhatIsNotThisPagesRecordListsNothing)
{
    fs::create_directory(File("out"));
    const std::string page = File("out/index.html");
    qv::GeneratePage(page, Entries(), "", {}, qv::PageSettings{});
    qv::RecordRun(page, OnPage(Entries()), {});
    const std::string record = *qv::ReadPageRecord(page).Path;
    const std::string text = qvtest::ReadText(record);
    const std::size_t secondLine = text.find('\n') + 1;
    const std::size_t thirdLine = text.find('\n', secondLine) + 1;
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"AnotherPagesPath", text.substr(0, secondLine) + File("elsewhere/index.html") + text.substr(thirdLine - 1)},
        {"ALineCut", text.substr(0, text.size() - 10)},
        {"ANameWithAFolder", text.substr(0, thirdLine) + "../x.jpg\t1\t2\t3\t4\t5\t6\t7\n"},
        {"NotARecord", "hello\n"},
    };
    for (const Case& c : cases) {
        qvtest::WriteText(record, c.text);
        EXPECT_EQ(RecordedNames(page), std::vector<std::string>{}) << c.label;
    }
}

}  // namespace
