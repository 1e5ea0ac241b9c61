#pragma once
// What the batch tool's suites share: running the built program, an old page of the
// kind an earlier run leaves, and whole folder trees compared before and after a run.

#include "TestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace qvclitest {

using qvtest::ProcessResult;
using Tree = std::map<std::string, std::string>;

// quiltview-cli with these arguments. Its thumbnail cache, the pages' records and the
// trash are these tests' own (the user's are never touched) unless `options` set
// XDG_CACHE_HOME, XDG_STATE_HOME or XDG_DATA_HOME.
ProcessResult Cli(std::vector<std::string> args, qvtest::RunOptions options = {});

// The text of a page an earlier run wrote (its table line is there), linking nothing:
// the tool replaces it without --force.
std::string OldQuiltviewPage();

// Every entry below `folder`, by its path relative to it: files by content, folders as
// "<dir>", symbolic links as "-> TARGET" (never followed), and "<fifo>", "<device>",
// "<socket>" for the rest, so that a fifo is never opened.
Tree TreeOf(const std::string& folder);

// How many times `piece` occurs in `text`.
int Occurrences(const std::string& text, const std::string& piece);

// The HREF values of a page's cells, in order.
std::vector<std::string> LinkedPictures(const std::string& page);

// What tells that a file was written again: a run replaces a file by renaming a new one
// over it, so its inode changes, and its times with it.
struct FileIdentity {
    unsigned long long Inode = 0;
    long long ModifiedNs = 0;
    long long ChangedNs = 0;
    bool operator==(const FileIdentity& other) const = default;
};
using Identities = std::map<std::string, FileIdentity>;
// Every file below `folder`, by its path relative to it.
Identities IdentitiesOf(const std::string& folder);
// The paths whose file was written again, or is new, or gone, between two looks.
std::vector<std::string> Rewritten(const Identities& before, const Identities& after);

}  // namespace qvclitest
