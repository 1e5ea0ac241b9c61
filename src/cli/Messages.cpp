/*
 * Turns failures, names and counts into lines for standard error. Text from outside goes through
 * Shown, which escapes control characters and stray bytes, before it is measured, cut or joined
 * into a message. Line prints what it gets unescaped, so callers must pass text already made
 * showable. A flag records that a progress line is on screen, and Line and Summary clear that line
 * first, so their text starts on an empty one.
 */
#include "Messages.h"

#include "Utf8.h"

#include "Arguments.h"

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <new>
#include <vector>

#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qvcli {

namespace {

// The low `digits` hex digits, zero-padded, highest first: Hex(0x1B, 2) takes shift 4, then 0, and
// gives "1B".
std::string Hex(unsigned value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text += hex[(value >> shift) & 15];
    return text;
}

// Columns the (already shown) text takes on a terminal.
int ColumnsOf(char32_t c)
{
    // wcwidth follows the thread's locale; UTF-8's rules are wanted whatever the user's.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without that locale every character counts as one column.
    if (c < 0x80 || utf8 == static_cast<locale_t>(nullptr))
        return 1;
    // uselocale changes only the calling thread, and the old locale is put back before returning.
    const locale_t old = ::uselocale(utf8);
    const int width = ::wcwidth(static_cast<wchar_t>(c));
    ::uselocale(old);
    return width < 0 ? 1 : width;
}

// The longest start of `text` (shown, so well-formed UTF-8) that takes at most `columns`.
std::string Fit(const std::string& text, int columns, bool& cut)
{
    // A combining mark has width 0, so it still fits after the last column and stays with its
    // letter. Negative `columns` give an empty string.
    int used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const qv::Utf8Character d = qv::DecodeUtf8(text, pos);
        // Length 0 means the bytes did not decode; stepping one byte keeps the loop moving.
        const std::size_t length = d.Length == 0 ? 1 : d.Length;
        const int width = ColumnsOf(d.CodePoint);
        if (used + width > columns)
            break;
        used += width;
        pos += length;
    }
    cut = pos < text.size();
    return text.substr(0, pos);
}

int TerminalColumns()
{
    winsize size{};
    // The call fails when standard error is no terminal, and a terminal of unknown size reports 0
    // columns; both get 80.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

std::string Plural(int count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string Shown(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const qv::Utf8Character d = qv::DecodeUtf8(text, pos);
        if (d.Length == 0) {
            shown += "\\x" + Hex(static_cast<unsigned char>(text[pos]), 2);
            ++pos;
            continue;
        }
        if (d.CodePoint < 0x20 || d.CodePoint == 0x7F)
            shown += "\\x" + Hex(d.CodePoint, 2);
        else if (d.CodePoint >= 0x80 && d.CodePoint <= 0x9F)
            shown += "\\u" + Hex(d.CodePoint, 4);
        else
            shown.append(text, pos, d.Length);
        pos += d.Length;
    }
    return shown;
}

std::string What(const std::exception& error)
{
    const auto* ours = dynamic_cast<const qv::Exception*>(&error);
    if (ours == nullptr)
        return dynamic_cast<const std::bad_alloc*>(&error) != nullptr ? "Out of memory" : Shown(error.what());
    std::string text = Shown(qv::MessageInWords(*ours));
    if (!ours->Reason().empty())
        text += ": " + Shown(ours->Reason());
    return text;
}

std::string Describe(const std::exception& error, const std::string& subject)
{
    const auto* ours = dynamic_cast<const qv::Exception*>(&error);
    // The caller's subject wins; the exception's own is used only when none was given.
    const std::string about = !subject.empty() || ours == nullptr ? subject : ours->Subject();
    const std::string text = What(error);
    // Compared before escaping, since the message holds the name in its raw form.
    if (about.empty() || (ours != nullptr && ours->Message().find(about) != std::string::npos))
        return text;
    return Shown(about) + ": " + text;
}

Console::Console(bool quiet)
    : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now())
{}

void Console::Line(const std::string& text)
{
    // Otherwise the message would be appended to the progress line.
    EndProgress();
    std::cerr << Program << ": " << text << '\n' << std::flush;
}

void Console::Error(const std::string& text) { Line(text); }

void Console::Warning(const std::string& text)
{
    if (!quiet_)
        Line("warning: " + text);
}

void Console::Note(const std::string& text)
{
    if (!quiet_)
        Line(text);
}

void Console::Progress(int k, int n, const std::string& name)
{
    if (quiet_ || !terminal_)
        return;
    // Built piece by piece: GCC 12 warns (-Wrestrict, wrongly) about "[" + a temporary.
    std::string counter = "[";
    counter += std::to_string(k);
    counter += '/';
    counter += std::to_string(n);
    counter += "] ";
    // One column short of the width, so that the cursor never wraps to a new line.
    const int room = TerminalColumns() - 1 - static_cast<int>(counter.size());
    // At 80 columns "[7/64] " leaves room for 72; a wider name is cut to 69 columns plus "...".
    bool cut = false;
    std::string shown = Fit(Shown(name), room, cut);
    if (cut)
        shown = Fit(shown, room - 3, cut) + "...";
    // The new text overwrites the old, and the closing sequence erases what a longer earlier name
    // left behind.
    std::cerr << '\r' << counter << shown << "\033[K" << std::flush;
    progressShown_ = true;
}

void Console::EndProgress()
{
    if (!progressShown_)
        return;
    std::cerr << "\r\033[K" << std::flush;
    progressShown_ = false;
}

void Console::Summary(const WrittenFiles& written, int leftOut, const std::string& page)
{
    if (quiet_ || !terminal_)
        return;
    EndProgress();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    std::vector<std::string> parts;
    // A zero count is named only when no file was up to date; with some up to date, it is dropped.
    if (written.Thumbnails > 0 || written.UpToDate == 0)
        parts.push_back(Plural(written.Thumbnails, "thumbnail", "thumbnails"));
    if (written.Copies > 0 || written.UpToDate == 0)
        parts.push_back(Plural(written.Copies, "copy", "copies"));
    if (written.Page)
        parts.push_back(Shown(page));
    std::string text;
    if (parts.empty()) {
        // The page is itself among the up-to-date files and named separately, hence the minus one:
        // 129 gives "its 128 files were".
        text = "Nothing written in " + std::string(time) + " s: " + Shown(page) + " and its " +
            Plural(written.UpToDate - 1, "file was", "files were") + " up to date";
    } else {
        text = "Wrote ";
        for (std::size_t i = 0; i < parts.size(); ++i)
            text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
        text += " in " + std::string(time) + " s";
        if (written.UpToDate > 0)
            text += "; " + Plural(written.UpToDate, "file was", "files were") + " up to date";
    }
    if (leftOut > 0)
        text += "; " + Plural(leftOut, "picture was", "pictures were") + " left out";
    std::cerr << text << '\n' << std::flush;
}

}  // namespace qvcli
