#pragma once
// Scratch folders and whole files for the tests.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under $TMPDIR, removed with everything in it at destruction (after
// giving back any permission a test took away).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
bool Exists(const std::string& path);  // without following a last symbolic link
// Names in a folder, sorted; "." and ".." left out, hidden names kept.
std::vector<std::string> List(const std::string& folder);

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// Every entry of a folder (hidden ones included) with its content; folders map to "<dir>".
std::map<std::string, std::string> Snapshot(const std::string& folder);

// Names whose content differs between two snapshots ("unexpected NAME", "changed NAME",
// "missing NAME"), so that a failure names files instead of printing JPEG streams.
std::vector<std::string> Differences(const std::map<std::string, std::string>& actual,
                                     const std::map<std::string, std::string>& expected);

}  // namespace qvtest
