/*
 * Runs the built program with cache, state and data folders of its own, and records folders and
 * pages in forms that tests can compare. Cli puts the program's path before the arguments, fills
 * in the environment and hands over to RunProgram. TreeOf and IdentitiesOf start a recursive walk
 * with an empty relative path, and the walk fills one map, passed down by reference. Rewritten
 * then compares two such maps, one taken before a run and one after.
 */
#include "CliSupport.h"

#include <filesystem>

#include <sys/stat.h>

namespace qvclitest {

namespace fs = std::filesystem;

ProcessResult Cli(std::vector<std::string> args, qvtest::RunOptions options)
{
    // Static, so the calls in one test process share these folders: a later run meets the cache
    // and records that earlier ones left.
    static const qvtest::TempDir cacheHome;
    static const qvtest::TempDir stateHome;  // the pages' records
    static const qvtest::TempDir dataHome;   // the trash
    // emplace keeps a value already there, so a folder set by the caller wins.
    options.Environment.emplace("XDG_CACHE_HOME", cacheHome.Path());
    options.Environment.emplace("XDG_STATE_HOME", stateHome.Path());
    options.Environment.emplace("XDG_DATA_HOME", dataHome.Path());
    args.insert(args.begin(), QV_CLI_PATH);
    return qvtest::RunProgram(args, options);
}

std::string OldQuiltviewPage()
{
    return "<HTML>\r\n<BODY>\r\n<TABLE WIDTH = \"100%\" BORDER=\"1\">\r\n<TR>\r\n</TR>\r\n</TABLE>\r\n"
           "an old page\r\n</BODY>\r\n</HTML>\r\n";
}

namespace {

void Walk(const std::string& root, const std::string& relative, Tree& tree)
{
    for (const auto& entry : fs::directory_iterator(root + "/" + relative)) {
        const std::string name = (relative.empty() ? "" : relative + "/") + entry.path().filename().string();
        // lstat describes a link itself, not its target. With stat, a link to a folder would be
        // walked, which could leave the tree or never end.
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            tree[name] = "<dir>";
            Walk(root, name, tree);
        } else if (S_ISREG(st.st_mode)) {
            tree[name] = qvtest::ReadText(entry.path().string());
        } else if (S_ISFIFO(st.st_mode)) {
            tree[name] = "<fifo>";
        } else if (S_ISSOCK(st.st_mode)) {
            tree[name] = "<socket>";
        } else {
            tree[name] = "<device>";
        }
    }
}

// Folders are walked but get no entry of their own, so an empty folder added or removed does not
// show in the identities.
void WalkFiles(const std::string& root, const std::string& relative, Identities& identities)
{
    for (const auto& entry : fs::directory_iterator(root + "/" + relative)) {
        const std::string name = (relative.empty() ? "" : relative + "/") + entry.path().filename().string();
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            WalkFiles(root, name, identities);
            continue;
        }
        const auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec; };
        identities[name] = {static_cast<unsigned long long>(st.st_ino), ns(st.st_mtim), ns(st.st_ctim)};
    }
}

}  // namespace

Identities IdentitiesOf(const std::string& folder)
{
    Identities identities;
    WalkFiles(folder, "", identities);
    return identities;
}

std::vector<std::string> Rewritten(const Identities& before, const Identities& after)
{
    std::vector<std::string> changed;
    for (const auto& [name, identity] : after) {
        const auto old = before.find(name);
        if (old == before.end() || !(old->second == identity))
            changed.push_back(name);
    }
    for (const auto& [name, identity] : before) {
        if (!after.count(name))
            changed.push_back(name + " (gone)");
    }
    return changed;
}

Tree TreeOf(const std::string& folder)
{
    Tree tree;
    Walk(folder, "", tree);
    return tree;
}

int Occurrences(const std::string& text, const std::string& piece)
{
    int count = 0;
    // The search goes on behind the piece found, so overlapping ones are not counted: "aa" occurs
    // once in "aaa". The piece must not be empty, or the search would stay where it is.
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

std::vector<std::string> LinkedPictures(const std::string& page)
{
    std::vector<std::string> links;
    const std::string open = "<A HREF=\"";
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        // The value is given as it stands in the page, with nothing unescaped.
        links.push_back(page.substr(start, page.find('"', start) - start));
    }
    return links;
}

}  // namespace qvclitest
