// Fuzzes the reading of archives as directories of their members: fuzzed bytes, written
// to a file, are looked at as an archive and, where they are one, read whole, nested
// archives among them too. It must never crash, leak or hang, every member's name must be
// one name (no "/", not ".", not empty), every regular member's
// file must lie in the walk's private directory and hold as many bytes as the member,
// and once the trees are gone that directory must be empty.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "walk/archive.hpp"

namespace {

// Checks a member and those below it, and reads each nested archive as the walk would.
void check_members(const Member& member, const std::string& directory, int depth, Spool& spool,
                   std::vector<std::shared_ptr<const ArchiveTree>>& nested) {
    for (const Member& child : member.children) {
        check(!child.name.empty() && child.name.find('/') == std::string::npos,
              "a member's name is one name");
        check(child.name != "." && !(child.archive && child.name == ".!"),
              "no member is the directory itself");
        if (child.kind == EntryKind::regular && child.failure.empty()) {
            check(child.spooled.rfind(directory + "/", 0) == 0,
                  "a member's bytes wait in the private directory");
            struct stat status {};
            check(stat(child.spooled.c_str(), &status) == 0 && status.st_size == child.size,
                  "a member's file holds its bytes");
        }
        if (child.archive) {
            FileHandle file = open_for_reading(child.spooled.c_str());
            check(file != NO_FILE, "a nested archive can be opened");
            std::shared_ptr<const ArchiveTree> tree = read_archive(file, "x", depth + 1, spool);
            close_file(file);
            check(tree != nullptr, "a nested archive is read");
            nested.push_back(tree);
            check_members(tree->root, directory, depth + 1, spool, nested);
        }
        check_members(child, directory, depth, spool, nested);
    }
}

bool is_empty_directory(const std::string& name) {
    DIR* directory = opendir(name.c_str());
    if (directory == nullptr) {
        return false;
    }
    bool empty = true;
    while (const struct dirent* entry = readdir(directory)) {
        empty = empty &&
                (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0);
    }
    closedir(directory);
    return empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Spool spool;
    check(ready_spool(spool), "a private directory can be made");
    std::string input = spool.directory + "/input";
    FileHandle writing = open_for_writing(input.c_str());
    check(writing != NO_FILE && (size == 0 || write_bytes(writing, data, size)),
          "the input can be written");
    close_file(writing);
    FileHandle file = open_for_reading(input.c_str());
    check(file != NO_FILE, "the input can be opened");
    if (archive_kind(file) != ArchiveKind::none) {
        std::shared_ptr<const ArchiveTree> tree = read_archive(file, "input.gz", 1, spool);
        check(tree != nullptr, "an archive is read");
        std::vector<std::shared_ptr<const ArchiveTree>> nested;
        check_members(tree->root, spool.directory, 1, spool, nested);
        nested.clear();
        tree.reset();
    }
    close_file(file);
    check(remove_file(input.c_str()), "the input is removed");
    check(is_empty_directory(spool.directory), "the trees take their members' files with them");
    remove_spool(spool);
    return 0;
}
