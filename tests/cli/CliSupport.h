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

// quiltview-cli with these arguments.
ProcessResult Cli(std::vector<std::string> args, const qvtest::RunOptions& options = {});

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

}  // namespace qvclitest
