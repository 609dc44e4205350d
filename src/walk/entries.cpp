#include "walk/entries.hpp"

#include <algorithm>

#include "exclude.hpp"

std::optional<std::vector<DirectoryEntry>> list_entries(
    FileHandle directory, const std::vector<std::string>& exclude_patterns) {
    std::optional<std::vector<DirectoryEntry>> entries = directory_entries(directory);
    if (!entries) {
        return entries;
    }
    // An entry the patterns leave out is as if neither side had it.
    if (!exclude_patterns.empty()) {
        std::erase_if(*entries, [&](const DirectoryEntry& entry) {
            return is_excluded(exclude_patterns, entry.name);
        });
    }
    std::sort(entries->begin(), entries->end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) {
                  return a.name < b.name;  // std::string compares bytes
              });
    return entries;
}

void append_name(std::string& path, const std::string& name) {
    // A root's trailing "/"s go, however many: "a//" holds "a/x". A root of "/"s alone
    // ("/", "//") is a root of the system, named as it was given.
    std::size_t last = path.find_last_not_of('/');
    if (last != std::string::npos) {
        path.resize(last + 1);
        path += '/';
    }
    path += name;
}
