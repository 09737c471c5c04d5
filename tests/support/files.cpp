/*
 * Moves whole files through binary streams and lists directories, keeping no state between calls.
 * The listings rest on list_dir: names_added filters its result and list_tree calls it once per
 * directory level. write_file and read_file throw on failure, while the other functions return an
 * ordinary value.
 */
#include "support/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream content;
    // An empty file inserts nothing and sets failbit on content, but str() still returns an empty
    // string.
    content << in.rdbuf();
    return content.str();
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Any failed open ends here, a permission error included.
        return "<missing>";
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    // A path that is not a directory also gives an empty list.
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> names_added(const std::string& path, const std::set<std::string>& before)
{
    std::vector<std::string> added;
    for (const std::string& name : list_dir(path)) {
        if (before.count(name) == 0) {
            added.push_back(name);
        }
    }
    return added;
}

std::vector<std::string> list_tree(const std::string& path)
{
    std::vector<std::string> paths;
    for (const std::string& name : list_dir(path)) {
        paths.push_back(name);
        struct stat info {};
        // lstat describes a link itself, so a link back to a parent cannot cause endless
        // recursion.
        if (lstat((path + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            for (const std::string& below : list_tree(path + "/" + name)) {
                paths.push_back(name + "/" + below);
            }
        }
    }
    // Needed although each level is sorted: a, a/b, a.txt becomes a, a.txt, a/b, because '.' sorts
    // before '/'.
    std::sort(paths.begin(), paths.end());
    return paths;
}
