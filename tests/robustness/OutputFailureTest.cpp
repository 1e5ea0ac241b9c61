// A generation run whose output cannot be written: a page folder that is a file or is
// missing, a target that is a folder, a full disk while writing a thumbnail, a copy or
// the page, a folder or file without write permission. In every case the run stops
// with a message, the files that were there keep their old content, and no temporary
// file is left behind.
//
// The tests run as root in CI, where permission bits stop nothing; the faults root
// cannot get past (a file where a folder should be, a folder where a file should be,
// a file size limit) carry the weight, and the permission cases are skipped for root.

#include "Errors.h"
#include "GeneratePage.h"
#include "JPEGImage.h"
#include "Support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace qvrobust;

namespace {

enum class Fault {
    FolderIsAFile,    // the page's folder is a regular file
    FolderMissing,    // the page's folder does not exist
    TargetIsAFolder,  // a folder stands where `target` would be written
    DiskFull,         // files may grow to `fileSizeLimit` bytes only
    ReadOnlyFolder,   // the page folder without write permission
    ReadOnlyTarget,   // `target` exists without write permission
};

struct OutputCase {
    std::string label;
    Fault fault;
    std::string target;                 // the file the run fails on, in the page folder
    std::string message;                // "{file}" stands for the target's full path
    std::vector<std::string> newFiles;  // written before the failure, so with new content
    std::size_t fileSizeLimit = 0;
    std::size_t paddingOfA = 0;   // bytes after the end of a.jpg (kept in its copy)
    std::size_t headerBytes = 0;  // a header text this long makes the page large
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.label; }

const std::string CannotCreate = "Cannot create file {file}";

std::vector<OutputCase> Cases()
{
    const std::vector<std::string> pictures = {"Thumba.jpg", "a.jpg", "Thumbb.jpg", "b.jpg"};
    // A thumbnail of the fixture at quality 100 is about 10 KB, its copy about 7 KB.
    return {
        {"PageFolderIsAFile", Fault::FolderIsAFile, "Thumba.jpg", CannotCreate, {}},
        {"PageFolderMissing", Fault::FolderMissing, "Thumba.jpg", CannotCreate, {}},
        // A target that is no file is refused before anything is written.
        {"ThumbnailIsAFolder", Fault::TargetIsAFolder, "Thumbb.jpg", CannotCreate, {}},
        {"CopyIsAFolder", Fault::TargetIsAFolder, "b.jpg", CannotCreate, {}},
        {"PageIsAFolder", Fault::TargetIsAFolder, "index.html", CannotCreate, {}},
        {"DiskFullInThumbnail", Fault::DiskFull, "Thumba.jpg", "Stream write error", {}, 1000},
        {"DiskFullInCopy", Fault::DiskFull, "a.jpg", "Stream write error", {"Thumba.jpg"}, 100000, 300000},
        {"DiskFullInPage", Fault::DiskFull, "index.html", "Stream write error", pictures, 100000, 0, 300000},
        {"ReadOnlyPageFolder", Fault::ReadOnlyFolder, "Thumba.jpg", CannotCreate, {}},
        {"ReadOnlyPageFile", Fault::ReadOnlyTarget, "index.html", CannotCreate, pictures},
        {"ReadOnlyCopy", Fault::ReadOnlyTarget, "b.jpg", CannotCreate, {"Thumba.jpg", "a.jpg", "Thumbb.jpg"}},
    };
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

class OutputFailure : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailure, OldFilesStayAndNoTemporaryFileIsLeft)
{
    const OutputCase& row = GetParam();
    const bool permissionFault = row.fault == Fault::ReadOnlyFolder || row.fault == Fault::ReadOnlyTarget;
    if (permissionFault && PermissionsIgnored())
        GTEST_SKIP() << "permission bits do not stop this user";

    TempDir root;
    const std::string site = root.File("site");
    const std::string pagePath = site + "/index.html";

    // The pictures, loaded as the window loads them.
    Bytes aBytes = ReadBytes(Fixture("plain.jpg"));
    aBytes.insert(aBytes.end(), row.paddingOfA, 0x5A);
    const Bytes bBytes = ReadBytes(Fixture("progressive.jpg"));
    WriteBytes(root.File("a.jpg"), aBytes);
    WriteBytes(root.File("b.jpg"), bBytes);
    qv::TJPEGPic a, b;
    a.LoadFromFile(root.File("a.jpg"));
    b.LoadFromFile(root.File("b.jpg"));
    const std::vector<qv::PageEntry> entries = {{"a.jpg", &a}, {"b.jpg", &b}};

    // A page folder holding the files of an earlier run, which its page links to (so
    // that they are Quiltview's to replace).
    const std::vector<std::string> outputs = {"Thumba.jpg", "a.jpg", "Thumbb.jpg", "b.jpg", "index.html"};
    const std::string oldLinks = "<A HREF=\"a.jpg\"><IMG SRC=\"Thumba.jpg\"></A><A HREF=\"b.jpg\"><IMG "
                                 "SRC=\"Thumbb.jpg\"></A>\n";
    std::map<std::string, Bytes> old;
    if (row.fault == Fault::FolderIsAFile) {
        WriteBytes(site, Text("a file where the page folder should be"));
    } else if (row.fault != Fault::FolderMissing) {
        ASSERT_EQ(::mkdir(site.c_str(), 0755), 0);
        for (const std::string& name : outputs) {
            if (row.fault == Fault::TargetIsAFolder && name == row.target) {
                ASSERT_EQ(::mkdir((site + "/" + name).c_str(), 0755), 0);
                continue;
            }
            old[name] = Text((name == "index.html" ? oldLinks : "") + "old " + name + " from an earlier run");
            WriteBytes(site + "/" + name, old[name]);
        }
    }
    if (row.fault == Fault::ReadOnlyTarget) {
        ASSERT_EQ(::chmod((site + "/" + row.target).c_str(), 0444), 0);
    }
    if (row.fault == Fault::ReadOnlyFolder) {
        ASSERT_EQ(::chmod(site.c_str(), 0555), 0);
    }
    const std::vector<std::string> rootBefore = List(root.Path());
    const std::vector<std::string> siteBefore = row.fault == Fault::FolderIsAFile || row.fault == Fault::FolderMissing
        ? std::vector<std::string>{}
        : List(site);

    const std::string header = "<HTML>\r\n<BODY>\r\n" + std::string(row.headerBytes, 'h');
    const auto generate = [&] {
        qv::TBitmap workBitmap;
        qv::GeneratePage(pagePath, entries, header, {"</BODY>", "</HTML>"}, qv::PageSettings{});
    };
    std::string message;
    if (row.fault == Fault::DiskFull) {
        message = RunWithFileSizeLimit(row.fileSizeLimit, generate);
    } else {
        try {
            generate();
            message = "<no error>";
        } catch (const qv::Exception& e) {
            message = e.what();
        }
    }

    std::string expected = row.message;
    const std::size_t at = expected.find("{file}");
    if (at != std::string::npos)
        expected.replace(at, 6, site + "/" + row.target);
    EXPECT_EQ(message, expected);

    EXPECT_EQ(List(root.Path()), rootBefore) << "something was made beside the page folder";
    if (row.fault == Fault::FolderIsAFile) {
        EXPECT_EQ(ReadBytes(site), Text("a file where the page folder should be"));
        return;
    }
    if (row.fault == Fault::FolderMissing) {
        EXPECT_FALSE(Exists(site)) << "the missing folder was created";
        return;
    }
    if (row.fault == Fault::ReadOnlyFolder)
        ::chmod(site.c_str(), 0755);
    EXPECT_EQ(List(site), siteBefore) << "a temporary or extra file was left in the page folder";
    const std::map<std::string, const Bytes*> copies = {{"a.jpg", &aBytes}, {"b.jpg", &bBytes}};
    for (const auto& [name, content] : old) {
        SCOPED_TRACE(name);
        const bool written = std::find(row.newFiles.begin(), row.newFiles.end(), name) != row.newFiles.end();
        const Bytes now = ReadBytes(site + "/" + name);
        if (!written) {
            EXPECT_EQ(now, content) << "an old file lost its content";
        } else if (copies.count(name)) {
            EXPECT_EQ(now, *copies.at(name)) << "the copy is not the picture's bytes";
        } else {
            qv::TJPEGImage thumbnail;
            ASSERT_NO_THROW(thumbnail.LoadFromBytes(now));
            EXPECT_EQ(thumbnail.Width(), 100);
        }
    }
}

std::string CaseName(const ::testing::TestParamInfo<OutputCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Outputs, OutputFailure, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
