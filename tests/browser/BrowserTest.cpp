// A generated page opened in a real browser (headless Chromium): every thumbnail loads
// at its natural width of 100 pixels and every link leads to the picture's copy, also
// for names with blanks, URL characters, quotes, names in every script and names that
// are not UTF-8; captions show as they were typed. A page made from HEIC photos shows
// every thumbnail and every JPEG it links in place of a HEIC.

#include "GeneratePage.h"
#include "HeifFixtures.h"
#include "PageFormat.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qvtest::TempDir;

// Walks the folders of PATH in order and returns the first regular file of that name that may be
// executed, or "" when there is none. The tests take "" as "not installed" and skip, so a miss
// must stay an empty string and not become an error.
std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    // Without PATH the two usual folders are searched. An empty element, as in "/bin::/usr/bin",
    // joins to the bare program name and so means the current folder.
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / program;
        // The error_code overload makes a PATH folder that is missing or unreadable count as "not
        // here" instead of throwing. The regular-file test matters because access() with X_OK also
        // succeeds on a folder that may be entered.
        std::error_code ignored;
        if (fs::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return "";
}

std::string FileUrl(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : path) {
        // The unsigned value is needed twice: isalnum is undefined for negative arguments, and the
        // two hex digits are taken by index. Byte 0xC3 gives 0xC3 >> 4 = 12 ('C') and 0xC3 & 15 =
        // 3 ('3'), so "%C3".
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '_' || byte == '.' || byte == '~') {
            url += ch;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 15];
        }
    }
    return url;
}

// The reverse of percent-encoding, byte by byte, used on request targets and on the paths and
// captions in the probes' reports. The result need not be valid UTF-8, and a '+' stays a '+'.
std::string PercentDecode(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' counts as an escape only when two more characters follow: in "%41" the index 0 + 2
        // is below the size 3, so it decodes to "A", while the last character of "100%" is copied
        // as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Together with the loop's own ++i this steps over all three characters of the escape.
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// A small web server for one folder, as a page is published: files by their percent-
// decoded path bytes, "Content-Type: text/html" without a charset, so that the browser
// decides the page's encoding from the page alone (file: URLs get more lenient guessing).
class LocalWebServer {
public:
    // Binds, listens and learns its port before the thread starts, so Url() is usable as soon as
    // the constructor returns: a browser that connects before Serve() first polls waits in the
    // listen queue.
    explicit LocalWebServer(std::string root) : root_(std::move(root))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which asks the system for any free one;
        // getsockname then tells which it was. Test processes running side by side therefore don't
        // compete for a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback interface");
        port_ = ntohs(address.sin_port);
        // Started last, because Serve() uses the listening socket from its first step.
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: the flag ends Serve()'s loop, the join waits for it and for the
    // connection threads it joins in turn, and only then is the listening socket closed, when
    // nothing polls it any more. A silent connection can hold this up until its receive timeout
    // runs out.
    ~LocalWebServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    // `path` must begin with '/' and already be percent-encoded where that is needed, since it is
    // appended unchanged.
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // The body of the last POST to /report, waiting up to `seconds` for one.
    std::string WaitForReport(int seconds) const
    {
        // Twenty rounds of 50 ms make a second, so 90 seconds are 1800 rounds. An empty report
        // can't be told from none: both end in "" after the full wait.
        for (int i = 0; i < seconds * 20; ++i) {
            {
                // Held only for the look at report_, not during the sleep, so that Answer() can
                // store a report in between.
                const std::lock_guard lock(reportMutex_);
                if (!report_.empty())
                    return report_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

private:
    // Each connection on a thread of its own: browsers open connections ahead of need
    // and send nothing on them for a while.
    void Serve()
    {
        // Finished threads stay in this vector until the server stops; the tests make a new server
        // for each page visit, which keeps it short.
        std::vector<std::thread> clients;
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms limit is what lets the loop notice stop_ when nobody connects. A timeout
            // and a failed poll both lead back to that test.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // Close-on-exec, like the listener's, keeps the socket out of browsers started by this
            // process; an inherited copy would hold the connection open after Answer() is done
            // with it.
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // A connection on which nothing arrives for five seconds makes recv fail, and Answer()
            // then returns. Without this limit a browser's spare connection could keep the
            // destructor waiting for as long as the browser left it open.
            const timeval patience{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            // The thread gets its own copy of the descriptor and closes it whichever way Answer()
            // returns.
            clients.emplace_back([this, client] {
                Answer(client);
                ::close(client);
            });
        }
        // The client threads use this object, so they must end before Serve() does and the
        // destructor goes on.
        for (std::thread& client : clients)
            client.join();
    }

    // Handles one request and leaves the closing to the caller, in keeping with the "Connection:
    // close" it sends. It is const and runs on several threads at once; the report is the one
    // thing it changes, under the mutex.
    void Answer(int client) const
    {
        std::string request;
        char buffer[4096];
        // A request may arrive in pieces, so bytes are gathered until the blank line that ends the
        // headers. The last piece may already hold the start of a body, which stays in `request`
        // for the POST branch. A closed or silent connection ends here without an answer.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // Only the first line counts for routing: "GET /page/a%20b.jpg HTTP/1.1" gives the method
        // "GET" and the target "/page/a%20b.jpg".
        std::stringstream line(request.substr(0, request.find("\r\n")));
        std::string method, target;
        line >> method >> target;
        // The query is cut off before decoding. The other way round, the name in
        // "/page/what%3F.JPG" would be decoded to "what?.JPG" first and then lose everything from
        // its question mark on.
        const std::string path = PercentDecode(target.substr(0, target.find('?')));
        std::string status = "200 OK", type = "application/octet-stream", body;
        if (method == "POST" && path == "/report") {
            // What the page's probe found, for browsers that cannot print their DOM.
            const std::size_t headerEnd = request.find("\r\n\r\n") + 4;
            // Header names are case-insensitive, so the search runs on a lower-case copy; the body
            // is taken from the untouched request.
            const std::string lower = Lowered(request.substr(0, headerEnd));
            const std::size_t at = lower.find("content-length:");
            // 15 is the length of "content-length:"; stoul skips the blank after it and stops at
            // the line's end. Without the header the length is 0 and the stored report is empty.
            const std::size_t length = at == std::string::npos ? 0 : std::stoul(lower.substr(at + 15));
            // Reads whatever part of the body did not come along with the headers. If the
            // connection ends early, what has arrived is stored all the same.
            while (request.size() < headerEnd + length) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::lock_guard lock(reportMutex_);
            // A later report replaces an earlier one, and the cut to `length` drops anything
            // beyond the announced body. The browser gets an empty 200 reply.
            report_ = request.substr(headerEnd, length);
        } else if (path.find("/..") != std::string::npos || !qvtest::Exists(root_ + path) ||
                   fs::is_directory(root_ + path)) {
            // Reached for missing files, for folders and for paths containing "/..", which also
            // refuses a file whose name starts with two dots. The failed load fires the image's
            // onerror in the page, so a broken link shows up as 0 in the report.
            status = "404 Not Found";
        } else {
            const qvtest::Bytes bytes = qvtest::ReadBytes(root_ + path);
            body.assign(bytes.begin(), bytes.end());
            // The comparisons of size come first because substr throws when its start lies beyond
            // the end, and size() - 5 would wrap around for a shorter path. Endings are matched
            // exactly: .jpg and .JPG are images, other spellings stay application/octet-stream.
            if (path.size() > 5 && path.substr(path.size() - 5) == ".html")
                type = "text/html";
            else if (path.size() > 4 &&
                     (path.substr(path.size() - 4) == ".jpg" || path.substr(path.size() - 4) == ".JPG"))
                type = "image/jpeg";
        }
        // The body is appended by its length, so zero bytes in a JPEG survive, and Content-Length
        // counts bytes of the body only.
        const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // send may take only part of the data, so the rest is offered again from where it stopped.
        // MSG_NOSIGNAL turns a connection the browser has dropped into an error return; otherwise
        // SIGPIPE would end the whole test program.
        for (std::size_t sent = 0; sent < reply.size();) {
            const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // Goes through unsigned char because tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    static std::string Lowered(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // Request paths, which start with '/', are appended directly to it.
    std::string root_;
    // Guards report_, which connection threads write and the test's thread reads. Both are mutable
    // because Answer() and WaitForReport() are const.
    mutable std::mutex reportMutex_;
    mutable std::string report_;
    int listener_ = -1;
    // In host byte order; set in the constructor before the thread starts and not changed
    // afterwards, so it needs no lock.
    int port_ = 0;
    // Atomic because the destructor sets it on one thread while Serve() reads it on another.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Appended below the table: once everything has loaded, it lists each image (loaded,
// natural width, file path) and, by loading each link's target as an image, each link;
// the list is written into the page, where --dump-dom shows it. Paths are given
// percent-encoded so that the dump's HTML escaping cannot touch them.
const std::vector<std::string> ProbeFooter = {
    "<PRE ID=\"probe\"></PRE>",
    "<SCRIPT>",
    "function pathOf(url) { return encodeURIComponent(decodeURIComponent(new URL(url).pathname)); }",
    "window.addEventListener('load', function () {",
    "  var lines = [];",
    "  for (var i = 0; i < document.images.length; ++i) {",
    "    var img = document.images[i];",
    "    lines.push('IMG ' + (img.complete ? 1 : 0) + ' ' + img.naturalWidth + ' ' + pathOf(img.src));",
    "  }",
    "  var probes = Array.prototype.map.call(document.querySelectorAll('a[href]'), function (link) {",
    "    return new Promise(function (resolve) {",
    "      var target = new Image();",
    "      target.onload = function () { resolve('A 1 ' + target.naturalWidth + ' ' + pathOf(link.href)); };",
    "      target.onerror = function () { resolve('A 0 0 ' + pathOf(link.href)); };",
    "      target.src = link.href;",
    "    });",
    "  });",
    "  Promise.all(probes).then(function (links) {",
    "    document.getElementById('probe').textContent = 'BEGIN\\n' + lines.concat(links).join('\\n') + '\\nEND';",
    "  });",
    "});",
    "</SCRIPT>",
    "</BODY>",
    "</HTML>",
};

// One line of ProbeFooter's report: `kind` is "IMG" or "A", `width` the natural width (0 for a
// link that failed to load) and `path` the target's decoded file path.
struct Probe {
    std::string kind;
    bool loaded;
    int width;
    std::string path;
};

// Takes the lines between the two markers out of the dumped page. The script's own source is in
// the dump too, but there the text after BEGIN is a backslash and an n, not a line break, so the
// search finds only the finished report. Without one the result is empty, which the caller's count
// check catches.
std::vector<Probe> ParseProbe(const std::string& dom)
{
    const std::size_t begin = dom.find("BEGIN\n");
    const std::size_t end = dom.find("\nEND", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    // 6 is the length of "BEGIN\n". In "BEGIN\nA\nEND" begin is 0 and end is 7, so one character,
    // the "A", is kept.
    std::stringstream lines(dom.substr(begin + 6, end - begin - 6));
    std::vector<Probe> probes;
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream fields(line);
        Probe p;
        int loaded = 0;
        std::string encodedPath;
        // Splitting at blanks works because the path is percent-encoded and so holds none, even
        // for "with blank.jpg".
        fields >> p.kind >> loaded >> p.width >> encodedPath;
        p.loaded = loaded == 1;
        p.path = PercentDecode(encodedPath);
        probes.push_back(p);
    }
    return probes;
}

// Opens the page from disk through a file: URL, with a header that declares UTF-8. Pictures and
// page lie in separate folders, so a link that loads from the page's folder proves that a copy was
// made.
TEST(Browser, ThumbnailsLoadAndLinksReachTheCopies)
{
    const std::string chromium = FindOnPath("chromium");
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed";

    struct Picture {
        std::string name;
        int width;
        int height;
    };
    // The widths all differ, so a link's width tells which picture it reached. The names hold
    // characters with a meaning in URLs or HTML, and the 64 pixel picture is narrower than a
    // thumbnail yet must still get one of 100.
    const std::vector<Picture> samples = {
        {"plain.jpg", 160, 120},   {"with blank.jpg", 120, 160},     {"hash#1.jpg", 90, 60}, {"100%.jpg", 200, 100},
        {"this&that.jpg", 64, 64}, {"say \"cheese\".jpg", 150, 110}, {"what?.JPG", 130, 90}, {"Müller.jpg", 110, 140},
    };

    TempDir folder;
    fs::create_directory(folder.File("pictures"));
    fs::create_directory(folder.File("page"));
    // The entries keep plain pointers to the pictures. With unique_ptr the pictures stay in place
    // when this vector grows, and they must live until GeneratePage has returned.
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
    std::vector<qv::PageEntry> entries;
    unsigned seed = 1;
    for (const Picture& sample : samples) {
        const std::string path = folder.File("pictures/" + sample.name);
        // seed++ leaves the seed one ahead, which is why the caption below uses seed - 1: the
        // first picture is made with seed 1 and is called "Picture 1".
        qvtest::WriteBytes(path, qvtest::MakeJpeg(sample.width, sample.height, seed++));
        pictures.push_back(std::make_unique<qv::TJPEGPic>());
        pictures.back()->LoadFromFile(path);
        // ASCII captions and a single non-ASCII letter among the names: names go into
        // the links as UTF-8, which the header below declares.
        pictures.back()->Caption = "Picture " + std::to_string(seed - 1);
        entries.push_back({sample.name, pictures.back().get()});
    }
    const std::string pagePath = folder.File("page/index.html");
    qv::TBitmap work;
    qv::GenerateOptions options;
    options.Jobs = 2;
    // A page with little UTF-8 in it and no declared encoding is read as windows-1252
    // by Chromium, so the header names the page's encoding, as a user whose file names
    // are not plain ASCII would do.
    std::string header = qv::DefaultHeaderText();
    // The default header must contain exactly this line, CR LF included, since the insertion point
    // is computed from it without a check. The declaration goes first in the head because browsers
    // look for it only near the start of a page.
    const std::string headOpen = "<HEAD>\r\n";
    header.insert(header.find(headOpen) + headOpen.size(), "<META CHARSET=\"UTF-8\">\r\n");
    qv::GeneratePage(pagePath, entries, header, ProbeFooter, qv::PageSettings{}, options);

    // `timeout` ends a browser that hangs after 120 seconds, and its exit code then fails the
    // check below. The virtual time budget lets the load event and the link probes run before the
    // DOM is printed, and the profile is kept in the test's own folder.
    const qvtest::ProcessResult run =
        qvtest::RunProgram({FindOnPath("timeout"), "120", chromium, "--no-sandbox", "--headless", "--disable-gpu",
                            "--disable-dev-shm-usage", "--no-first-run", "--user-data-dir=" + folder.File("profile"),
                            "--virtual-time-budget=20000", "--dump-dom", FileUrl(pagePath)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Probe> probes = ParseProbe(run.out);
    // One IMG line and one A line for each picture, 16 for the eight samples. It has to be an
    // ASSERT: the loop below indexes `probes` without looking at its size.
    ASSERT_EQ(probes.size(), 2 * samples.size()) << run.out;

    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Picture& sample = samples[i];
        const Probe& thumb = probes[i];
        EXPECT_EQ(thumb.kind, "IMG");
        EXPECT_TRUE(thumb.loaded) << sample.name;
        EXPECT_EQ(thumb.width, 100) << sample.name;
        EXPECT_EQ(thumb.path, folder.File("page/Thumb" + sample.name));

        const Probe& link = probes[samples.size() + i];
        EXPECT_EQ(link.kind, "A");
        EXPECT_TRUE(link.loaded) << sample.name;
        // The full width rather than 100 shows that the link leads to the picture and not to its
        // thumbnail.
        EXPECT_EQ(link.width, sample.width) << sample.name;
        EXPECT_EQ(link.path, folder.File("page/" + sample.name));
        // A missing copy has already failed the check for loading, so the bytes are compared only
        // where there is a file to read.
        if (qvtest::Exists(link.path)) {
            EXPECT_EQ(qvtest::ReadBytes(link.path), qvtest::ReadBytes(folder.File("pictures/" + sample.name)));
        }
    }
}

// With the DEFAULT header, which declares no encoding: names in every script, a name in
// decomposed form (as a Mac writes it), a name in Latin-1 bytes, names that look like URL
// schemes or hold URL characters, and captions in several scripts with a no-break space.
// Every thumbnail loads, every link is relative and reaches a byte-identical copy, and
// the browser shows every caption as typed.
const std::vector<std::string> LanguageProbeFooter = {
    "<PRE ID=\"probe\"></PRE>",
    "<SCRIPT>",
    "function isAbsolute(href) { try { new URL(href); return 'abs'; } catch (e) { return 'rel'; } }",
    "window.addEventListener('load', function () {",
    "  var lines = [];",
    "  for (var i = 0; i < document.images.length; ++i) {",
    "    var img = document.images[i];",
    "    lines.push('IMG ' + (img.complete ? 1 : 0) + ' ' + img.naturalWidth + ' ' + new URL(img.src).pathname);",
    "  }",
    "  var cells = document.querySelectorAll('td');",
    "  for (var c = 0; c < cells.length; ++c)",
    "    lines.push('TEXT ' + encodeURIComponent(cells[c].textContent.replace(/^[ \\t\\r\\n]+|[ \\t\\r\\n]+$/g, '')));",
    "  var probes = Array.prototype.map.call(document.querySelectorAll('a[href]'), function (link) {",
    "    return new Promise(function (resolve) {",
    "      var tail = ' ' + new URL(link.href).pathname + ' ' + new URL(link.href).protocol + ' ' +",
    "                 isAbsolute(link.getAttribute('href'));",
    "      var target = new Image();",
    "      target.onload = function () { resolve('A 1 ' + target.naturalWidth + tail); };",
    "      target.onerror = function () { resolve('A 0 0' + tail); };",
    "      target.src = link.href;",
    "    });",
    "  });",
    "  Promise.all(probes).then(function (links) {",
    "    var report = 'BEGIN\\n' + lines.concat(links).join('\\n') + '\\nEND';",
    "    document.getElementById('probe').textContent = report;",
    "    if (location.protocol == 'http:') fetch('/report', {method: 'POST', body: report});",
    "  });",
    "});",
    "</SCRIPT>",
    "</BODY>",
    "</HTML>",
};

// The report of the page's probe as a browser gives it, once the page's scripts have run:
// Chromium prints its DOM; Firefox cannot, so the probe posts its report to the server,
// and Firefox is stopped once it has.
struct Browser {
    // `name` selects the way ProbeReport() runs the browser and names its profile folder;
    // `program` is the path to start.
    std::string name, program;
};

// Returns those of the two browsers that are installed, with their full paths. The tests run once
// for each and skip only when the list is empty.
std::vector<Browser> Browsers()
{
    std::vector<Browser> browsers;
    for (const Browser& candidate : {Browser{"chromium", "chromium"}, Browser{"firefox", "firefox-esr"}}) {
        const std::string program = FindOnPath(candidate.program);
        if (!program.empty())
            browsers.push_back({candidate.name, program});
    }
    return browsers;
}

// The result differs by browser: the whole DOM from Chromium, the bare report from Firefox.
// ProbeLines() reads both, since it looks for the markers. On failure an expectation is recorded
// and the text may be empty, so callers check the number of lines before using them.
std::string ProbeReport(const Browser& browser, const std::string& profile, const LocalWebServer& server,
                        const std::string& url)
{
    if (browser.name == "chromium") {
        // The extra switches keep Chromium's own background traffic, component updates and sync
        // out of the run.
        const qvtest::ProcessResult run =
            qvtest::RunProgram({FindOnPath("timeout"), "120", browser.program, "--no-sandbox", "--headless",
                                "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                "--user-data-dir=" + profile, "--virtual-time-budget=20000", "--dump-dom", url});
        // EXPECT, not ASSERT, because googletest's ASSERT macros return without a value and this
        // function has one to return.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }
    // Does nothing when the folder exists, as on the second page of a test that visits two with
    // the same browser. Firefox reads user.js from it at start; the settings keep its first-run
    // questions and pages away.
    fs::create_directories(profile);
    qvtest::WriteText(profile + "/user.js",
                      "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                      "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                      "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                      "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                      "user_pref(\"app.update.auto\", false);\n");
    // Firefox does not end by itself after showing the page, so it is started by hand to have its
    // process id for the signal below.
    const pid_t child = ::fork();
    // The child sends its output to /dev/null and becomes the browser. If that fails it leaves
    // through _exit, so the copy of the test program runs no further test code or exit handlers;
    // the parent then notices by the report that never comes.
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::setenv("MOZ_HEADLESS", "1", 1);
        ::execl(browser.program.c_str(), browser.program.c_str(), "--headless", "--no-remote", "--profile",
                profile.c_str(), url.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The browser is stopped whether or not a report came within 90 seconds.
    const std::string report = server.WaitForReport(90);
    ::kill(child, SIGTERM);
    // Waiting for the process to end leaves no zombie behind, and Firefox no longer uses its
    // profile or the server when the caller takes them down.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_NE(report, "") << "firefox sent no report";
    return report;
}

// Like ParseProbe(), but splits each line into words without giving them a meaning, so that it
// serves reports of different shapes. No report gives no lines. A blank line gives an empty list
// of words, so callers check a line's size before indexing it.
std::vector<std::vector<std::string>> ProbeLines(const std::string& dom)
{
    std::vector<std::vector<std::string>> lines;
    const std::size_t begin = dom.find("BEGIN\n");
    const std::size_t end = dom.find("\nEND", begin);
    if (begin == std::string::npos || end == std::string::npos)
        return lines;
    std::stringstream text(dom.substr(begin + 6, end - begin - 6));
    std::string line;
    while (std::getline(text, line)) {
        std::stringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        lines.push_back(words);
    }
    return lines;
}

// A page with a single accented letter: too little for a browser to guess UTF-8 by itself.
TEST(Browser, AFewAccentsWithTheDefaultHeader)
{
    // The page has one picture, one accent in its name and one in its caption, and goes through
    // the local server, where no charset helps the browser.
    if (Browsers().empty())
        GTEST_SKIP() << "neither chromium nor firefox-esr is installed";
    TempDir folder;
    const std::string name = "M\xC3\xBCller.jpg";
    qvtest::WriteBytes(folder.File(name), qvtest::MakeJpeg(150, 100, 3));
    qv::TJPEGPic picture;
    picture.LoadFromFile(folder.File(name));
    picture.Caption = "Caf\xC3\xA9";
    fs::create_directory(folder.File("page"));
    const std::string pagePath = folder.File("page/index.html");
    qv::GeneratePage(pagePath, {{name, &picture}}, qv::DefaultHeaderText(), LanguageProbeFooter, qv::PageSettings{});

    for (const Browser& browser : Browsers()) {
        SCOPED_TRACE(browser.name);
        // A new server for each browser starts with an empty report, so one browser's result can't
        // be taken for the next one's. Its root is the parent of the page's folder, hence the
        // "/page/" in the paths below.
        const LocalWebServer server(folder.Path());
        const auto lines = ProbeLines(
            ProbeReport(browser, folder.File("profile-" + browser.name), server, server.Url("/page/index.html")));
        // One picture gives one IMG, one TEXT and one A line, in that order.
        ASSERT_EQ(lines.size(), 3u);
        // Comparing the whole line also fixes its length at four words. The last word is compared
        // with itself here and checked in decoded form below, because only the decoded path
        // matters.
        EXPECT_EQ(lines[0], (std::vector<std::string>{"IMG", "1", "100", lines[0].back()}));
        EXPECT_EQ(PercentDecode(lines[0].back()), "/page/Thumb" + name);
        ASSERT_EQ(lines[1].size(), 2u);
        // This is the check for the encoding. Read as windows-1252, the bytes C3 A9 would be two
        // characters, which the probe would report as %C3%83%C2%A9, not as %C3%A9.
        EXPECT_EQ(PercentDecode(lines[1][1]), "Caf\xC3\xA9");
        // The words of a link: A, loaded, natural width, path, protocol and whether the href is
        // absolute or relative.
        ASSERT_EQ(lines[2].size(), 6u);
        EXPECT_EQ(lines[2][1], "1") << "the link does not load";
        EXPECT_EQ(PercentDecode(lines[2][3]), "/page/" + name);
    }
}

TEST(Browser, NamesAndTextInEveryLanguageWithTheDefaultHeader)
{
    if (Browsers().empty())
        GTEST_SKIP() << "neither chromium nor firefox-esr is installed";

    struct Picture {
        std::string name, caption;
    };
    // Some literals are split in two because a hex escape takes in all hex digits that follow:
    // "\xA0" directly before "au lait" would swallow the 'a'. The names mix UTF-8, a combining
    // accent, one Latin-1 byte that is not valid UTF-8, and beginnings such as "javascript:" that
    // a bare href would turn into a scheme.
    const std::vector<Picture> samples = {
        {"Caf\xC3\xA9 cr\xC3\xA8me.jpg",
         "Caf\xC3\xA9\xC2\xA0"
         "au lait, Stra\xC3\x9F"
         "e"},
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0.jpg", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
        {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1.jpg", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC.jpg", "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"\xF0\x9F\x98\x80 smile.jpg", "\xF0\x9F\x98\x80"},
        {"Cafe\xCC\x81 nfd.jpg", "decomposed"},
        {"M\xFC"
         "ller latin1.jpg",
         "Latin-1 name"},
        {"javascript:x.jpg", "not a script"},
        {"a:b.jpg", "colon"},
        {"2024-05-01T10:30:00.jpg", "camera export"},
        {"100%.jpg", "percent"},
        {"#1.jpg", "hash"},
    };

    TempDir folder;
    fs::create_directory(folder.File("pictures"));
    fs::create_directory(folder.File("page"));
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
    std::vector<qv::PageEntry> entries;
    unsigned seed = 1;
    for (const Picture& sample : samples) {
        const std::string path = folder.File("pictures/" + sample.name);
        // The width follows the seed, 121 for the first picture up to 132 for the twelfth, so the
        // width of a loaded link identifies its picture.
        qvtest::WriteBytes(path, qvtest::MakeJpeg(120 + static_cast<int>(seed), 90, seed));
        ++seed;
        pictures.push_back(std::make_unique<qv::TJPEGPic>());
        pictures.back()->LoadFromFile(path);
        pictures.back()->Caption = sample.caption;
        entries.push_back({sample.name, pictures.back().get()});
    }
    const std::string pagePath = folder.File("page/index.html");
    qv::GeneratePage(pagePath, entries, qv::DefaultHeaderText(), LanguageProbeFooter, qv::PageSettings{});

    for (const Browser& browser : Browsers()) {
        SCOPED_TRACE(browser.name);
        const LocalWebServer server(folder.Path());
        const auto lines = ProbeLines(
            ProbeReport(browser, folder.File("profile-" + browser.name), server, server.Url("/page/index.html")));
        // Twelve pictures make 36 lines: 0 to 11 are images, 12 to 23 cell texts, 24 to 35 links.
        // The texts are read from the page's td elements, so a cell without a picture would also
        // break this count.
        ASSERT_EQ(lines.size(), 3 * samples.size());

        const std::size_t n = samples.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Picture& sample = samples[i];
            SCOPED_TRACE(sample.name);
            const auto& img = lines[i];
            ASSERT_EQ(img.size(), 4u);
            EXPECT_EQ(img[0], "IMG");
            EXPECT_EQ(img[1], "1");
            EXPECT_EQ(img[2], "100");
            // This footer reports the URL's path as the browser holds it. Running it through
            // decodeURIComponent, as ProbeFooter does, would throw on the Latin-1 name, whose %FC
            // is not UTF-8; decoding here gives back the single byte FC.
            EXPECT_EQ(PercentDecode(img[3]), "/page/Thumb" + sample.name);

            const auto& text = lines[n + i];
            ASSERT_EQ(text.size(), 2u);
            EXPECT_EQ(text[0], "TEXT");
            // The no-break space arrives as %C2%A0 and so neither splits the line into words nor
            // passes for an ordinary blank.
            EXPECT_EQ(PercentDecode(text[1]), sample.caption);

            const auto& link = lines[2 * n + i];
            ASSERT_EQ(link.size(), 6u);
            EXPECT_EQ(link[0], "A");
            EXPECT_EQ(link[1], "1") << "the link does not load";
            // The first picture was made with seed 1, hence the + 1: i = 0 expects 121.
            EXPECT_EQ(link[2], std::to_string(120 + i + 1));
            // The server's root followed by the decoded path is the file that was served.
            const std::string target = folder.Path() + PercentDecode(link[3]);
            EXPECT_EQ(target, folder.File("page/" + sample.name));
            EXPECT_EQ(link[4], "http:");
            // The probe calls new URL() on the href without a base, which fails for a relative
            // one. A bare "a:b.jpg" would parse as a URL with scheme "a" and be reported as "abs".
            EXPECT_EQ(link[5], "rel") << "the link names a scheme";
            if (qvtest::Exists(target)) {
                EXPECT_EQ(qvtest::ReadBytes(target), qvtest::ReadBytes(folder.File("pictures/" + sample.name)));
            }
        }
    }
}

}  // namespace

namespace {

// The caption stands where the settings say: with Left its box lies left of the
// thumbnail's, with Right right of it (the image floats to the other side).
TEST(Browser, CaptionsStandWhereTheSettingsSay)
{
    if (Browsers().empty())
        GTEST_SKIP() << "neither chromium nor firefox-esr is installed";
    // Reports a single line of six edges: left, right and top of the thumbnail, then the same of
    // the caption. They are rounded so that they can be read as integers.
    const std::vector<std::string> footer = {
        "<PRE ID=\"probe\"></PRE>",
        "<SCRIPT>",
        "window.addEventListener('load', function () {",
        "  var img = document.images[0].getBoundingClientRect();",
        "  var cap = document.getElementById('cap').getBoundingClientRect();",
        "  var edges = [img.left, img.right, img.top, cap.left, cap.right, cap.top].map(Math.round);",
        "  var report = 'BEGIN\\n' + edges.join(' ') + '\\nEND';",
        "  document.getElementById('probe').textContent = report;",
        "  if (location.protocol == 'http:') fetch('/report', {method: 'POST', body: report});",
        "});",
        "</SCRIPT>",
        "</BODY>",
        "</HTML>",
    };
    TempDir folder;
    qvtest::WriteBytes(folder.File("a.jpg"), qvtest::MakeJpeg(160, 120, 1));
    qv::TJPEGPic picture;
    picture.LoadFromFile(folder.File("a.jpg"));
    // The caption goes into the page as HTML, so the SPAN gives the script an element whose box is
    // that of the text alone, not of the cell.
    picture.Caption = "<SPAN ID=\"cap\">The caption</SPAN>";
    for (const char* align : {"Left", "Right"}) {
        SCOPED_TRACE(align);
        // Each alignment gets a page of its own beside the picture, "Left.html" and "Right.html",
        // and both are visited with the same browser profile.
        const std::string page = folder.File(std::string(align) + ".html");
        qv::PageSettings settings;
        settings.Columns = 1;
        settings.CaptionAlign = align;
        qv::GeneratePage(page, {{"a.jpg", &picture}}, qv::DefaultHeaderText(), footer, settings);
        for (const Browser& browser : Browsers()) {
            SCOPED_TRACE(browser.name);
            const LocalWebServer server(folder.Path());
            const auto lines = ProbeLines(ProbeReport(browser, folder.File("profile-" + browser.name), server,
                                                      server.Url("/" + std::string(align) + ".html")));
            ASSERT_EQ(lines.size(), 1u);
            ASSERT_EQ(lines[0].size(), 6u);
            // Words 0 and 1 are the thumbnail's left and right edges, 3 and 4 the caption's.
            const int imgLeft = std::stoi(lines[0][0]), imgRight = std::stoi(lines[0][1]);
            const int capLeft = std::stoi(lines[0][3]), capRight = std::stoi(lines[0][4]);
            EXPECT_EQ(imgRight - imgLeft, 100);
            if (std::string(align) == "Left") {
                // Touching is allowed: with a thumbnail from 300 to 400 the caption may end at 300
                // but not at 301. The other branch mirrors this, with the caption starting at 400
                // or later.
                EXPECT_LE(capRight, imgLeft) << "the caption is not left of the thumbnail";
            } else {
                EXPECT_GE(capLeft, imgRight) << "the caption is not right of the thumbnail";
            }
        }
    }
}

// A responsive page of 120 photo-like pictures, driven through puppeteer-core
// (tests/browser/responsive) as a phone and as a desktop: the checks are in check-page.mjs.
// Skipped, saying why, where node or puppeteer-core (npm ci in that folder, which
// scripts/install-deps runs) is missing.
constexpr int ResponsiveColumns = 5;

// Why the puppeteer-core checks cannot run here; empty where they can.
std::string WhyNoPuppeteer()
{
    const std::string checks = QV_RESPONSIVE_CHECKS;
    if (FindOnPath("chromium").empty())
        return "chromium is not installed";
    if (FindOnPath("node").empty())
        return "node is not installed";
    // Looks for the installed package itself, since node alone can't run the scripts without it.
    if (!fs::exists(checks + "/node_modules/puppeteer-core/package.json"))
        return "puppeteer-core is not installed: npm ci in " + checks;
    return "";
}

// The parameter is the screen that check-page.mjs is to act as. Each of the two runs has its own
// fixture and folder and makes its page anew.
class ResponsiveBrowser : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // A skip in SetUp() also keeps the test's body from running, so the body may rely on the
        // paths set below.
        const std::string missing = WhyNoPuppeteer();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        node_ = FindOnPath("node");
        chromium_ = FindOnPath("chromium");
        script_ = std::string(QV_RESPONSIVE_CHECKS) + "/check-page.mjs";
    }

    // 120 pictures of several shapes, one too narrow for a sharp thumbnail, some with
    // captions (one long), written as a responsive page.
    std::string MakePage()
    {
        // The pictures exist only in memory and only until GeneratePage has written the page; what
        // the browser needs is then in dir_, which lives as long as the fixture.
        std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
        std::vector<qv::PageEntry> entries;
        for (int i = 0; i < 120; ++i) {
            // Widths run through 240, 300, 360 and 420, with 150 for picture 7. Each third picture
            // is upright and the rest are landscape: i = 0 gives 240 x 320, i = 1 gives 300 x 200.
            const int width = i == 7 ? 150 : 240 + (i % 4) * 60;
            const int height = i % 3 == 0 ? width * 4 / 3 : width * 2 / 3;
            pictures.push_back(std::make_unique<qv::TJPEGPic>());
            pictures.back()->LoadFromBytes(qvtest::MakeJpeg(width, height, static_cast<unsigned>(i + 1), 80));
            if (i % 5 == 0)
                pictures.back()->Caption = "Picture " + std::to_string(i + 1);
            // Index 2 is not a multiple of 5, so the long caption is one more beside the 24 short
            // ones.
            if (i == 2)
                pictures.back()->Caption = "A caption far longer than a thumbnail is wide, which must wrap within its "
                                           "cell rather than widen its column: Supercalifragilisticexpialidocious";
            entries.push_back({"p " + std::to_string(i + 1) + ".jpg", pictures.back().get()});
        }
        qv::PageSettings settings;
        settings.Style = qv::PageStyle::Responsive;
        // The same constant is passed to the script, which must know how many columns were asked
        // for.
        settings.Columns = ResponsiveColumns;
        settings.Quality = 80;
        qv::GenerateOptions options;
        options.Jobs = 2;
        const std::string page = dir_.File("index.html");
        qv::GeneratePage(page, entries, qv::DefaultHeaderText(), qv::SplitLines(qv::DefaultFooterText()), settings,
                         options);
        return page;
    }

    qvtest::TempDir dir_;
    std::string node_, chromium_, script_;
};

TEST_P(ResponsiveBrowser, ThePageFitsTheScreenWithSharpThumbnails)
{
    const std::string page = MakePage();
    // With this variable set the screenshots go to a folder that outlasts the test; otherwise they
    // go to the fixture's own. The screen's name in the file name keeps the two runs from
    // overwriting each other.
    const char* shots = std::getenv("QUILTVIEW_SCREENSHOT_DIR");
    const std::string screenshot = (shots ? std::string(shots) : dir_.Path()) + "/responsive-" + GetParam() + ".png";
    qvtest::RunOptions options;
    // The script gets the browser's path through its environment and the rest as arguments.
    options.Environment["CHROMIUM"] = chromium_;
    const qvtest::ProcessResult r = qvtest::RunProgram(
        {FindOnPath("timeout"), "180", node_, script_, GetParam(), page, screenshot, std::to_string(ResponsiveColumns)},
        options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A script that ends with 0 before it has reported its screenshot must not count as a pass.
    EXPECT_NE(r.out.find("screenshot "), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Screens, ResponsiveBrowser, ::testing::Values("phone", "desktop"));

}  // namespace

namespace {

// A page made by the cli from HEIC photos and a JPEG, in both styles: Chromium cannot
// show a HEIC, so every thumbnail and every linked file must be a JPEG it loads, each
// link at the picture's full upright size, and nothing fetched from beside the page
// (the HEIC files themselves).
TEST(Browser, APageOfHeicPhotosShowsEveryThumbnailAndEveryLinkedFile)
{
    // Both page styles are made first, then one run of check-links.mjs visits both, and its output
    // is checked page by page.
    const std::string missing = WhyNoPuppeteer();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    QV_REQUIRE_HEIF_TOOLS();
    struct Picture {
        const char* name;
        int width, height;  // as stored
        int orientation;    // HEIF's own transformation
        // The file the page must link to: for a HEIC the same name with the ending .jpg, for a
        // JPEG its own name.
        const char* linked;
        // The size after the orientation has been applied, which is what a linked file must have.
        int shownWidth, shownHeight;
    };
    // Orientation 6 is a quarter turn, so IMG_0002 is stored as 240 x 160 and must be linked as
    // 160 x 240. The JPEG checks that ordinary pictures pass through the same page unharmed.
    const std::vector<Picture> samples = {
        {"IMG_0001.HEIC", 320, 240, 1, "IMG_0001.jpg", 320, 240},
        {"IMG_0002.heic", 240, 160, 6, "IMG_0002.jpg", 160, 240},
        // libheif stores an odd size as a grid item cropped to size.
        {"odd size.heif", 157, 93, 1, "odd size.jpg", 157, 93},
        {"plain.jpg", 200, 150, 1, "plain.jpg", 200, 150},
    };
    TempDir dir;
    fs::create_directory(dir.File("pictures"));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Picture& sample = samples[i];
        const auto seed = static_cast<unsigned>(i + 1);
        qvtest::HeicOptions options;
        options.Orientation = sample.orientation;
        // The name's ending decides the format. The orientation is given only to the HEIC files,
        // and the JPEG's is 1.
        qvtest::WriteBytes(dir.File(std::string("pictures/") + sample.name),
                           std::string(sample.name).ends_with(".jpg")
                               ? qvtest::MakeJpeg(sample.width, sample.height, seed)
                               : qvtest::MakeHeic(qvtest::MakePattern(sample.width, sample.height, seed), options));
    }
    const std::vector<std::string> styles = {"--classic", "--responsive"};
    std::vector<std::string> command = {FindOnPath("timeout"), "120", FindOnPath("node"),
                                        std::string(QV_RESPONSIVE_CHECKS) + "/check-links.mjs"};
    // A style's string is both the option for the cli and the name of the page's folder, so the
    // two pages don't share files.
    for (const std::string& style : styles) {
        fs::create_directory(dir.File(style));
        const std::string page = dir.File(style + "/index.html");
        const qvtest::ProcessResult made =
            qvtest::RunProgram({QV_CLI_PATH, "--quiet", style, "-o", page, dir.File("pictures")});
        // Stops here with the cli's own message, before the script is sent to a page that was not
        // made.
        ASSERT_EQ(made.exitCode, 0) << made.err;
        command.push_back(page);
    }

    qvtest::RunOptions options;
    options.Environment["CHROMIUM"] = FindOnPath("chromium");
    const qvtest::ProcessResult r = qvtest::RunProgram(command, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Holds one BEGIN...END block for each page, in the order of the command line. Each round
    // reads the first block and then cuts it off.
    std::string report = r.out;
    for (const std::string& style : styles) {
        SCOPED_TRACE(style);
        const auto lines = ProbeLines(report);
        // Must come before the cut below: lines were found only if "\nEND" is there, and without
        // it the position would be npos and the cut meaningless.
        ASSERT_FALSE(lines.empty()) << r.out << r.err;
        report = report.substr(report.find("\nEND") + 4);

        // Counted because a picture whose thumbnail or link is left out of the page adds no line,
        // so no check inside the loop would miss it.
        std::size_t images = 0, links = 0;
        for (const auto& line : lines) {
            SCOPED_TRACE(::testing::PrintToString(line));
            ASSERT_FALSE(line.empty());
            if (line[0] == "IMG") {
                ASSERT_EQ(line.size(), 4u);
                ++images;
                EXPECT_EQ(line[1], "1") << "a thumbnail does not show";
                // Any width above 0 will do, since pages of both styles go through this check.
                EXPECT_GT(std::stoi(line[2]), 0);
                // rfind with position 0 asks whether the name begins with "Thumb". Paths in this
                // report are relative to the page's folder, so no folder comes first.
                EXPECT_EQ(PercentDecode(line[3]).rfind("Thumb", 0), 0u);
            } else if (line[0] == "A") {
                ASSERT_EQ(line.size(), 5u);
                const std::string target = PercentDecode(line[4]);
                const auto sample =
                    std::find_if(samples.begin(), samples.end(), [&](const Picture& p) { return target == p.linked; });
                // Has to stop the test, because `sample` is dereferenced below. A link to the HEIC
                // itself ends here, as its name is not among the linked ones.
                ASSERT_NE(sample, samples.end()) << "a link to " << target;
                ++links;
                EXPECT_EQ(line[1], "1") << "the linked file does not show";
                EXPECT_EQ(std::stoi(line[2]), sample->shownWidth);
                EXPECT_EQ(std::stoi(line[3]), sample->shownHeight);
            } else {
                // A line that is neither an image nor a link stands for something the page loaded
                // from elsewhere, such as a HEIC original.
                ADD_FAILURE() << "fetched from outside the page's folder";
            }
        }
        EXPECT_EQ(images, samples.size());
        EXPECT_EQ(links, samples.size());
    }
}

}  // namespace
