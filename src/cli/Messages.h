#pragma once
// Everything the batch tool tells the user, on standard error: errors and warnings
// that name the file they concern, and on a terminal one progress line updated in place
// and a closing summary.

#include "Errors.h"

#include <chrono>
#include <exception>
#include <string>

namespace qvcli {

// A name or text as it may be shown on a terminal: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 become \xNN (\uNNNN for C1 characters), so that no name can
// move the cursor, clear the screen or retitle the window.
std::string Shown(const std::string& text);

// The line for a failure: "SUBJECT: MESSAGE: REASON". The subject is `subject` (a path
// as the user gave it) when the message does not name it already; the reason is the
// system's (Exception::Reason), when there is one.
std::string Describe(const std::exception& error, const std::string& subject = "");
// The same without any subject: "MESSAGE: REASON".
std::string What(const std::exception& error);

// What a run wrote, and how many of its files already held what they would get and were
// left as they were.
struct WrittenFiles {
    int Thumbnails = 0;
    int Copies = 0;
    bool Page = false;
    int UpToDate = 0;
};

class Console {
public:
    explicit Console(bool quiet);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // "quiltview-cli: TEXT", always.
    void Error(const std::string& text);
    // "quiltview-cli: warning: TEXT", unless quiet.
    void Warning(const std::string& text);
    // "quiltview-cli: TEXT", unless quiet: what the run is waiting for.
    void Note(const std::string& text);

    // On a terminal (unless quiet) "[k/n] NAME" on one line, each call replacing the last.
    void Progress(int k, int n, const std::string& name);
    // Takes the progress line away.
    void EndProgress();
    // On a terminal (unless quiet): "Wrote 64 thumbnails, 64 copies and index.html in
    // 3.8 s", how many files were up to date, and how many pictures were left out.
    void Summary(const WrittenFiles& written, int leftOut, const std::string& page);

private:
    void Line(const std::string& text);

    bool quiet_;
    bool terminal_;
    bool progressShown_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace qvcli
