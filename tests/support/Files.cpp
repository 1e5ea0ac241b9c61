/*
 * Gives tests a scratch folder that lives as long as its TempDir, plus helpers that move whole
 * files in and out of memory. The text helpers go through the byte ones, so line endings and zero
 * bytes survive unchanged. Snapshot reads a folder into a map, and Differences compares two such
 * maps, typically taken before and after an operation. Failures to open or write a file throw,
 * while the cleanup in the destructor ignores errors.
 */
#include "Files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvtest {

TempDir::TempDir()
{
    // mkdtemp replaces the six X's inside this buffer, so the pattern has to be a writable string
    // and holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "qv-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code error;
    // Tests may leave folders without permissions behind; open them up first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // The mode changes before the iterator steps on, so a locked folder can be entered next.
        // Links are skipped because chmod would follow them and alter a folder outside the scratch
        // area.
        if (it->is_directory(error) && !it->is_symlink(error))
            ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, error);
}

std::vector<std::string> TempDir::List() const { return qvtest::List(path_); }

bool Exists(const std::string& path)
{
    struct stat st {};
    // A link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> List(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, Bytes(text.begin(), text.end())); }

std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // One level only: a subfolder's contents are not compared. A link to a folder also maps to
        // "<dir>", and a dangling link makes ReadText throw.
        entries[name] = entry.is_directory() ? "<dir>" : ReadText(entry.path().string());
    }
    return entries;
}

std::vector<std::string> Differences(const std::map<std::string, std::string>& actual,
                                     const std::map<std::string, std::string>& expected)
{
    // Actual {a:1, b:2} against expected {b:3, c:4} gives "unexpected a", "changed b", "missing
    // c". Missing names come last, and equal snapshots give an empty list.
    std::vector<std::string> names;
    for (const auto& [name, content] : actual) {
        const auto it = expected.find(name);
        if (it == expected.end())
            names.push_back("unexpected " + name);
        else if (it->second != content)
            names.push_back("changed " + name);
    }
    for (const auto& [name, content] : expected) {
        if (!actual.count(name))
            names.push_back("missing " + name);
    }
    return names;
}

}  // namespace qvtest
