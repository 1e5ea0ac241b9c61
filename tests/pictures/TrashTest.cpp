// The desktop's trash: what goes there can be restored (a .trashinfo record names where
// it came from), a link goes rather than what it leads to, names need not be UTF-8, and
// a file that cannot go says why and stays.

#include "Trash.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using qvtest::TempDir;

// GIO reads $XDG_DATA_HOME once per process, so every test of this process shares one
// home for the trash, on the same file system as the scratch folders.
const std::string& TrashHome()
{
    static TempDir* home = [] {
        auto* dir = new TempDir();
        ::setenv("XDG_DATA_HOME", dir->Path().c_str(), 1);
        return dir;
    }();
    return home->Path();
}

std::string TrashFiles() { return TrashHome() + "/Trash/files"; }

// The records (.trashinfo) of trashed files that were named as `path`'s last part.
int RecordsOf(const std::string& path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    int count = 0;
    for (const std::string& record : qvtest::List(TrashHome() + "/Trash/info"))
        if (record.rfind(name, 0) == 0 && record.size() > 10 && record.substr(record.size() - 10) == ".trashinfo" &&
            qvtest::ReadText(TrashHome() + "/Trash/info/" + record).find("\nPath=") != std::string::npos)
            ++count;
    return count;
}

struct TrashCase {
    const char* what;
    std::string name;
    bool link;  // the name is a symbolic link to a file beside it
};

class TrashTable : public ::testing::TestWithParam<TrashCase> {};

TEST_P(TrashTable, MovesTheFileItselfAndKeepsARecord)
{
    const TrashCase& c = GetParam();
    TrashHome();
    TempDir folder;
    const std::string path = folder.File(c.name);
    const std::string target = folder.File("target.jpg");
    if (c.link) {
        qvtest::WriteText(target, "the picture");
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    } else {
        qvtest::WriteText(path, "the picture " + c.name);
    }

    const qv::TrashOutcome outcome = qv::MoveToTrash(path);

    EXPECT_TRUE(outcome.Moved) << c.what << ": " << outcome.Reason;
    EXPECT_FALSE(qvtest::Exists(path)) << c.what;
    if (c.link) {
        EXPECT_EQ(qvtest::ReadText(target), "the picture") << "the link's target must stay where it is";
    }
    EXPECT_GE(RecordsOf(path), 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Files, TrashTable,
                         ::testing::Values(TrashCase{"a plain name", "trash-plain.jpg", false},
                                           TrashCase{"a name with blanks", "trash with blanks.jpg", false},
                                           TrashCase{"a Latin-1 name", "trash-caf\xe9.jpg", false},
                                           TrashCase{"a symbolic link", "trash-link.jpg", true}));

TEST(Trash, TwoFilesOfOneNameAreBothKept)
{
    TrashHome();
    TempDir first;
    TempDir second;
    qvtest::WriteText(first.File("trash-twice.jpg"), "first");
    qvtest::WriteText(second.File("trash-twice.jpg"), "second");

    ASSERT_TRUE(qv::MoveToTrash(first.File("trash-twice.jpg")).Moved);
    ASSERT_TRUE(qv::MoveToTrash(second.File("trash-twice.jpg")).Moved);

    std::vector<std::string> contents;
    for (const std::string& name : qvtest::List(TrashFiles()))
        if (name.rfind("trash-twice", 0) == 0)
            contents.push_back(qvtest::ReadText(TrashFiles() + "/" + name));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
}

TEST(Trash, AFileThatIsNotThereSaysWhyAndNothingMoves)
{
    TrashHome();
    TempDir folder;
    const std::vector<std::string> before =
        qvtest::Exists(TrashFiles()) ? qvtest::List(TrashFiles()) : std::vector<std::string>{};

    const qv::TrashOutcome outcome = qv::MoveToTrash(folder.File("missing.jpg"));

    EXPECT_FALSE(outcome.Moved);
    EXPECT_FALSE(outcome.NoTrash);
    EXPECT_FALSE(outcome.Reason.empty());
    const std::vector<std::string> after =
        qvtest::Exists(TrashFiles()) ? qvtest::List(TrashFiles()) : std::vector<std::string>{};
    EXPECT_EQ(after, before);
}

}  // namespace
