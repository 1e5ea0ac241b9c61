// The files a run would replace, looked at before anything is written: Quiltview's own
// (linked from the page there, holding exactly what would be written, the picture's own
// file) are replaced without a word; anything else is foreign, and targets that are no
// file are never written.

#include "Targets.h"

#include "Errors.h"
#include "ExifBuilder.h"
#include "FileIO.h"
#include "GeneratePage.h"
#include "PageFormat.h"
#include "TestSupport.h"
#include "Thumbnail.h"
#include "ThumbnailCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::ErrorOf;
using qvtest::TempDir;
using Snapshot = std::map<std::string, std::string>;

// Two photographs in "trip", a page folder "page" and a folder "elsewhere" outside it.
class Scene {
public:
    Scene()
    {
        for (const char* sub : {"trip", "page", "elsewhere"})
            fs::create_directory(root_.File(sub));
        Add("IMG_0001.jpg", qvtest::MakeJpeg(120, 90, 1));
        Add("s.jpg", qvtest::MakeJpeg(90, 120, 2));
    }

    void Add(const std::string& name, const Bytes& bytes)
    {
        qvtest::WriteBytes(Trip(name), bytes);
        pictures_.push_back(std::make_unique<qv::TJPEGPic>());
        pictures_.back()->LoadFromFile(Trip(name));
        entries_.push_back({name, pictures_.back().get()});
    }

    std::string Trip(const std::string& name) const { return root_.File("trip/" + name); }
    std::string Page(const std::string& name) const { return root_.File("page/" + name); }
    std::string Elsewhere(const std::string& name) const { return root_.File("elsewhere/" + name); }
    const std::vector<qv::PageEntry>& Entries() const { return entries_; }

    // The thumbnail a run would write for picture `index` at `quality`.
    Bytes Thumbnail(std::size_t index, int quality) const
    {
        return qv::Thumbnailer().Encoded(*entries_[index].Picture, quality);
    }

    void Generate(const std::string& page, const qv::GenerateOptions& options = {}) const
    {
        qv::GeneratePage(page, entries_, qv::DefaultHeaderText(), {}, qv::PageSettings{}, options);
    }

private:
    TempDir root_;
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures_;
    std::vector<qv::PageEntry> entries_;
};

struct TargetCase {
    const char* label;
    std::function<void(Scene&)> prepare;
    std::vector<std::string> foreign;  // names in the page folder
};

TEST(Targets, WhatIsForeign)
{
    const int quality = qv::PageSettings{}.Quality;
    const std::vector<TargetCase> cases = {
        {"an empty folder", [](Scene&) {}, {}},
        {"another photo of the same name and an unrelated Thumbs.jpg",
         [](Scene& s) {
             qvtest::WriteBytes(s.Page("IMG_0001.jpg"), qvtest::MakeJpeg(120, 90, 7));
             qvtest::WriteText(s.Page("Thumbs.jpg"), "someone's thumbnail cache");
         },
         {"IMG_0001.jpg", "Thumbs.jpg"}},
        {"the files of an earlier run, edited since, which its page links to",
         [](Scene& s) {
             s.Generate(s.Page("index.html"));
             qvtest::WriteText(s.Page("ThumbIMG_0001.jpg"), "edited");
             qvtest::WriteText(s.Page("s.jpg"), "edited");
         },
         {}},
        {"the same files without a page that links them: exactly what would be written",
         [quality](Scene& s) {
             qvtest::WriteBytes(s.Page("IMG_0001.jpg"), qvtest::ReadBytes(s.Trip("IMG_0001.jpg")));
             qvtest::WriteBytes(s.Page("ThumbIMG_0001.jpg"), s.Thumbnail(0, quality));
             qvtest::WriteBytes(s.Page("Thumbs.jpg"), s.Thumbnail(1, 50));  // another quality
         },
         {"Thumbs.jpg"}},
        {"a page at the same path that links other names only",
         [](Scene& s) {
             qvtest::WriteText(s.Page("index.html"), "<A HREF=\"t.jpg\"><IMG SRC=\"Thumbt.jpg\"></A>");
             qvtest::WriteText(s.Page("s.jpg"), "another picture");
         },
         {"s.jpg"}},
        {"links: to the same photo outside, to another photo inside and outside, dangling",
         [](Scene& s) {
             fs::create_symlink(s.Trip("IMG_0001.jpg"), s.Page("IMG_0001.jpg"));
             qvtest::WriteBytes(s.Page("other.jpg"), qvtest::MakeJpeg(30, 30, 9));
             fs::create_symlink("other.jpg", s.Page("ThumbIMG_0001.jpg"));
             qvtest::WriteBytes(s.Elsewhere("s.jpg"), qvtest::MakeJpeg(30, 30, 8));
             fs::create_symlink(s.Elsewhere("s.jpg"), s.Page("s.jpg"));
             fs::create_symlink("gone.jpg", s.Page("Thumbs.jpg"));
         },
         {"ThumbIMG_0001.jpg", "Thumbs.jpg", "s.jpg"}},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        c.prepare(scene);
        std::vector<std::string> expected;
        for (const std::string& name : c.foreign)
            expected.push_back(scene.Page(name));
        EXPECT_EQ(qv::ForeignTargets(scene.Page("index.html"), scene.Entries(), qv::PageSettings{}), expected);
    }
}

// Earlier thumbnails that no page links are each compared with a thumbnail made for the
// purpose, as long as a run's: the look says which picture it is at, and stops when told,
// in the window's check and in the run's own.
TEST(Targets, ALookThatMakesThumbnailsReportsAndStopsWhenCancelled)
{
    Scene scene;
    scene.Add("t.jpg", qvtest::MakeJpeg(60, 40, 3));
    scene.Generate(scene.Page("index.html"));
    const std::string album = scene.Page("album.html");  // a new name: index.html links nothing for it
    ::unlink(scene.Page("Thumbs.jpg").c_str());          // no thumbnail there, nothing to compare
    for (const bool inRun : {false, true}) {
        SCOPED_TRACE(inRun ? "the run's check" : "the window's check");
        std::vector<std::string> reported;
        int asked = 0;
        int stopAt = 0;  // 0: never
        qv::CheckProgress watch;
        watch.Progress = [&](int k, int n, const std::string& name) {
            reported.push_back(std::to_string(k) + "/" + std::to_string(n) + " " + name);
        };
        watch.Cancelled = [&] { return ++asked == stopAt; };
        const auto look = [&] {
            if (inRun)
                qv::CheckTargets(album, scene.Entries(), qv::PageSettings{}, false, true, nullptr, watch);
            else
                EXPECT_EQ(qv::ForeignTargets(album, scene.Entries(), qv::PageSettings{}, true, nullptr, watch),
                          std::vector<std::string>{});
        };
        look();
        EXPECT_EQ(reported, (std::vector<std::string>{"1/3 IMG_0001.jpg", "3/3 t.jpg"}));

        reported.clear();
        asked = 0;
        stopAt = 2;
        const Snapshot before = qvtest::Snapshot(scene.Page(""));
        EXPECT_THROW(look(), qv::EAbort);
        EXPECT_EQ(reported, (std::vector<std::string>{"1/3 IMG_0001.jpg"}));
        EXPECT_EQ(qvtest::Snapshot(scene.Page("")), before) << "nothing written";
    }
}

// A page beside its pictures: their own files are left alone, so they are never foreign.
TEST(Targets, ThePicturesOwnFolder)
{
    Scene scene;
    EXPECT_EQ(qv::ForeignTargets(scene.Trip("index.html"), scene.Entries(), qv::PageSettings{}),
              std::vector<std::string>{});
    qvtest::WriteText(scene.Trip("Thumbs.jpg"), "not ours");
    EXPECT_EQ(qv::ForeignTargets(scene.Trip("index.html"), scene.Entries(), qv::PageSettings{}),
              std::vector<std::string>{scene.Trip("Thumbs.jpg")});
}

// A run refuses foreign files before writing anything, naming them; told to replace
// them, it does, and a link is replaced by a file without touching what it led to.
TEST(Targets, ARunRefusesForeignFilesUnlessTold)
{
    for (const int jobs : {1, 2}) {
        Scene scene;
        const Bytes otherPhoto = qvtest::MakeJpeg(120, 90, 7);
        qvtest::WriteBytes(scene.Page("IMG_0001.jpg"), otherPhoto);
        qvtest::WriteBytes(scene.Elsewhere("original.jpg"), otherPhoto);
        fs::create_symlink(scene.Elsewhere("original.jpg"), scene.Page("Thumbs.jpg"));
        const Snapshot before = qvtest::Snapshot(scene.Page(""));

        qv::GenerateOptions options;
        options.Jobs = jobs;
        std::vector<std::string> files;
        const std::string message = ErrorOf([&] {
            try {
                scene.Generate(scene.Page("index.html"), options);
            } catch (const qv::EForeignFiles& e) {
                files = e.Files();
                throw;
            }
        });
        EXPECT_EQ(message, "These files in the folder would be replaced: IMG_0001.jpg, Thumbs.jpg");
        EXPECT_EQ(files, (std::vector<std::string>{scene.Page("IMG_0001.jpg"), scene.Page("Thumbs.jpg")}));
        EXPECT_EQ(qvtest::Snapshot(scene.Page("")), before) << "nothing written";

        options.ReplaceForeignFiles = true;
        scene.Generate(scene.Page("index.html"), options);
        EXPECT_EQ(qvtest::ReadBytes(scene.Page("IMG_0001.jpg")), qvtest::ReadBytes(scene.Trip("IMG_0001.jpg")));
        EXPECT_FALSE(fs::is_symlink(scene.Page("Thumbs.jpg")));
        EXPECT_EQ(qvtest::ReadBytes(scene.Page("Thumbs.jpg")), scene.Thumbnail(1, qv::PageSettings{}.Quality));
        EXPECT_EQ(qvtest::ReadBytes(scene.Elsewhere("original.jpg")), otherPhoto) << "the link was not followed";
        // Regenerating into its own folder never asks.
        options.ReplaceForeignFiles = false;
        EXPECT_EQ(ErrorOf([&] { scene.Generate(scene.Page("index.html"), options); }), "");
    }
}

// A thumbnail in the way is compared with what the run would make: turned upright, or as
// stored when the run makes them so.
TEST(Targets, ThumbnailsAreJudgedAsTheRunMakesThem)
{
    Scene scene;
    scene.Add("turned.jpg",
              qvtest::WithSegments(qvtest::MakeJpeg(96, 64, 3),
                                   {qvtest::ExifSegment(qvtest::LayTiff(qvtest::PhoneExif(6, false)).Data)}));
    const qv::TJPEGPic& turned = *scene.Entries().back().Picture;
    ASSERT_NE(qv::Thumbnailer(true).Encoded(turned, 100), qv::Thumbnailer(false).Encoded(turned, 100));
    for (const bool upright : {true, false}) {
        SCOPED_TRACE(upright ? "upright" : "as stored");
        qvtest::WriteBytes(scene.Page("Thumbturned.jpg"), qv::Thumbnailer(upright).Encoded(turned, 100));
        EXPECT_EQ(qv::ForeignTargets(scene.Page("index.html"), scene.Entries(), qv::PageSettings{}, upright),
                  std::vector<std::string>{});
        EXPECT_EQ(qv::ForeignTargets(scene.Page("index.html"), scene.Entries(), qv::PageSettings{}, !upright),
                  std::vector<std::string>{scene.Page("Thumbturned.jpg")});
    }
}

// A page written under a new name beside an earlier one: the earlier thumbnails are not
// linked from it, so each is compared with the thumbnail the run would make. Made through
// the run's cache, that thumbnail is the one the run then writes, not decoded again.
TEST(Targets, TheRunTakesTheThumbnailsItsCheckMade)
{
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        Scene scene;
        scene.Generate(scene.Page("index.html"));
        const Snapshot first = qvtest::Snapshot(scene.Page(""));

        TempDir cacheFolder;
        qv::ThumbnailCache cache(cacheFolder.Path(), qv::ThumbnailCache::DefaultBudgetBytes);
        qv::GenerateOptions options;
        options.Jobs = jobs;
        options.Cache = &cache;
        scene.Generate(scene.Page("album.html"), options);

        const qv::ThumbnailCache::Counts counts = cache.Statistics();
        EXPECT_EQ(counts.Stored, 2u) << "each thumbnail made once, by the check";
        EXPECT_EQ(counts.Hits, 2u) << "and taken by the run";
        Snapshot after = qvtest::Snapshot(scene.Page(""));
        ASSERT_EQ(after.count("album.html"), 1u);
        after.erase("album.html");
        EXPECT_EQ(after, first);
    }
}

// Whoever runs it, a folder, a named pipe, a socket or a device where a thumbnail, a
// copy or the page would go is refused before anything is written, told to replace
// foreign files or not.
TEST(Targets, TargetsThatAreNoFileAreRefused)
{
    struct Case {
        const char* name;
        const char* kind;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"ThumbIMG_0001.jpg", "folder", "Is a directory"},
        {"s.jpg", "fifo", "Is a named pipe, not a regular file"},
        {"Thumbs.jpg", "socket", "Is a socket, not a regular file"},
        {"index.html", "folder", "Is a directory"},
    };
    if (::geteuid() == 0)
        cases.push_back({"IMG_0001.jpg", "device", "Is a device, not a regular file"});
    for (const Case& c : cases) {
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + " " + c.kind + (replace ? " (replacing foreign files)" : ""));
            Scene scene;
            const std::string path = scene.Page(c.name);
            const std::string kind = c.kind;
            int sock = -1;
            if (kind == "folder") {
                fs::create_directory(path);
            } else if (kind == "fifo") {
                ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
            } else if (kind == "device") {
                ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
            } else {
                sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                ASSERT_LT(path.size(), sizeof address.sun_path);
                std::copy(path.begin(), path.end(), address.sun_path);
                ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            }
            const std::vector<std::string> before = qvtest::List(scene.Page(""));
            std::string reason;
            qv::GenerateOptions options;
            options.ReplaceForeignFiles = replace;
            EXPECT_EQ(ErrorOf([&] {
                          try {
                              scene.Generate(scene.Page("index.html"), options);
                          } catch (const qv::Exception& e) {
                              reason = e.Reason();
                              throw;
                          }
                      }),
                      "Cannot create file " + path);
            EXPECT_EQ(reason, c.reason);
            EXPECT_EQ(qvtest::List(scene.Page("")), before);
            if (sock >= 0)
                ::close(sock);
        }
    }
}

TEST(Targets, LinkedNames)
{
    const std::string page = qv::CellLine("a b.jpg", "Left", "") + "\r\n" + qv::CellLine("100%.jpg", "Top", "") +
        "\r\n" + qv::CellLine("M\xC3\xBCller.jpg", "Top", "") + "\r\n" + qv::CellLine("javascript:x.jpg", "Top", "") +
        "<a href='quoted.jpg'>x</a> <img src=bare.jpg alt=x> <A HREF=\"sub/in.jpg\"> <A HREF=\"https://x.org/y.jpg\">"
        "<IMG data-src=\"lazy.jpg\"> <A HREF=\"q.jpg?v=2#top\">";
    EXPECT_EQ(qv::LinkedNames(page),
              (std::set<std::string>{"100%.jpg", "M\xC3\xBCller.jpg", "Thumb100%.jpg", "ThumbM\xC3\xBCller.jpg",
                                     "Thumba b.jpg", "Thumbjavascript:x.jpg", "a b.jpg", "bare.jpg", "javascript:x.jpg",
                                     "q.jpg", "quoted.jpg"}));
}

TEST(Targets, QuiltviewPages)
{
    std::unique_ptr<qv::TJPEGPic> picture = std::make_unique<qv::TJPEGPic>();
    const std::string written = qv::BuildPageText({{"a.jpg", picture.get()}}, "", {}, qv::PageSettings{});
    EXPECT_TRUE(qv::IsQuiltviewPage(written));
    EXPECT_TRUE(qv::IsQuiltviewPage(qv::DefaultHeaderText()));
    EXPECT_FALSE(qv::IsQuiltviewPage(""));
    EXPECT_FALSE(qv::IsQuiltviewPage("<HTML><BODY><TABLE WIDTH=\"100%\"></TABLE></BODY></HTML>"));
    EXPECT_FALSE(qv::IsQuiltviewPage("<TABLE WIDTH = \"100%\" BORDER=\"\">\r\n</TABLE>"));
    EXPECT_FALSE(qv::IsQuiltviewPage("<TABLE WIDTH = \"100%\" BORDER=\"1\"> and no end"));
}

// The page's own name must not be a picture's or a thumbnail's: one of them would be lost.
TEST(Targets, APageNamedLikeAPictureOrAThumbnail)
{
    Scene scene;
    qvtest::WriteText(scene.Page("x"), "");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"IMG_0001.jpg", "Cannot generate: the page would overwrite the picture IMG_0001.jpg"},
        {"S.JPG", "Cannot generate: the page would overwrite the picture s.jpg"},
        {"Thumbs.jpg", "Cannot generate: the page would overwrite the thumbnail of s.jpg"},
    };
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(ErrorOf([&] { scene.Generate(scene.Page(name)); }), message);
        EXPECT_EQ(qvtest::List(scene.Page("")), std::vector<std::string>{"x"});
    }
}

}  // namespace
