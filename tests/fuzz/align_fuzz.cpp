// Fuzzes the search for where two sides come back in step (scan/align) against the plain
// model of its rule, which tries the places one by one. A header picks the window (small,
// so that stretches reach it and beyond), whether each side's file ends after the bytes
// given, the alphabet (small ones make runs that agree by chance, and ties), and up to
// three edits: bytes inserted into either side, or replaced. The body is the changed
// side before the edits. From the first pair that differs, searches follow one another
// as the comparison would make them, past each stretch found, with the same tables kept
// from one search and one input to the next. Then the pair is carried as a patch in both
// formats, which must apply to the original side to give the changed one.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

#include "fuzz_support.hpp"
#include "harness.hpp"
#include "model.hpp"
#include "patch_appliers.hpp"
#include "scan/align.hpp"

namespace {

constexpr std::size_t HEADER = 3 + 3 * 3;
constexpr unsigned ALPHABETS[4] = {2, 3, 16, 256};

unsigned char in_alphabet(unsigned char byte, unsigned alphabet) {
    return alphabet == 256 ? byte : static_cast<unsigned char>('a' + byte % alphabet);
}

// Moves both places on to the first pair that differs, or to the end of either side.
void to_next_difference(const Bytes (&sides)[2], std::size_t (&at)[2]) {
    while (at[0] < sides[0].size() && at[1] < sides[1].size() &&
           sides[0][at[0]] == sides[1][at[1]]) {
        ++at[0];
        ++at[1];
    }
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The pair written as a patch of each format, through the run as --patch makes it: it
// applies to the original side to give the changed one, and nothing else is written.
void check_patches(const Bytes (&sides)[2]) {
    // The run's own folder, removed when the process ends.
    struct Folder {
        std::filesystem::path path;
        Folder()
            : path(std::filesystem::temp_directory_path() /
                   ("vextal-align-fuzz-" + std::to_string(getpid()))) {
            std::filesystem::create_directories(path);
        }
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder made;
    const std::filesystem::path& folder = made.path;
    const std::filesystem::path names[2] = {folder / "changed", folder / "original"};
    write_file(names[0], sides[0]);
    write_file(names[1], sides[1]);
    for (const char* patch_name : {"p.vcdiff", "p.bps"}) {
        std::filesystem::path patch = folder / patch_name;
        RunSettings settings;
        settings.patch_file = patch.string();
        std::unique_ptr<Capture> capture = capture_output();
        int status =
            run_patch(settings, names[0].string().c_str(), names[1].string().c_str(), capture->out);
        check(status == (sides[0] == sides[1] ? STATUS_IDENTICAL : STATUS_DIFFERENT),
              "a patch is written with the pair's status");
        check(written_output(*capture).empty() && written_errors(*capture).empty(),
              "a patch writes nothing but itself");
        Bytes written = read_file(patch);
        std::optional<Bytes> applied = patch_name[2] == 'v'
                                           ? patch_appliers::apply_vcdiff(written, sides[1])
                                           : patch_appliers::apply_bps(written, sides[1]);
        check(applied.has_value(), "the patch is well formed");
        check(*applied == sides[0], "the patch makes the changed side of the original");
        std::filesystem::remove(patch);
    }
    check(std::distance(std::filesystem::directory_iterator(folder),
                        std::filesystem::directory_iterator()) == 2,
          "no file is left beside the patch");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER) {
        return 0;
    }
    static AlignTables tables;  // kept, as a run keeps them from one search to the next
    const std::size_t window = 1 + data[0];
    const bool ends[2] = {(data[1] & 1) != 0, (data[1] & 2) != 0};
    const unsigned alphabet = ALPHABETS[(data[1] >> 2) & 3];
    const std::size_t start_at = data[2];  // bytes of the body that both sides share first
    Bytes sides[2];
    for (std::size_t i = HEADER; i < size; ++i) {
        sides[0].push_back(in_alphabet(data[i], alphabet));
    }
    sides[1] = sides[0];
    for (std::size_t edit = 0; edit < 3; ++edit) {
        const std::uint8_t* e = data + 3 + 3 * edit;
        Bytes& side = sides[e[0] & 1];
        std::size_t at = side.empty() ? 0 : (e[1] + start_at) % (side.size() + 1);
        std::size_t n = 1 + e[2] % 128;
        if ((e[0] & 6) == 0) {
            continue;  // no edit
        }
        if ((e[0] & 6) == 2) {
            // Replaced, each byte by another of the alphabet where it has another.
            for (std::size_t i = at; i < at + n && i < side.size(); ++i) {
                side[i] =
                    in_alphabet(static_cast<unsigned char>(side[i] + 1 + (e[0] >> 3)), alphabet);
            }
            continue;
        }
        Bytes piece(n);
        for (std::size_t i = 0; i < n; ++i) {
            piece[i] =
                in_alphabet(static_cast<unsigned char>(e[1] * 31 + i * (e[0] | 1)), alphabet);
        }
        side.insert(side.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
    }

    check_patches(sides);
    std::size_t at[2] = {0, 0};
    for (int search = 0; search < 4; ++search) {
        to_next_difference(sides, at);
        const std::size_t left[2] = {sides[0].size() - at[0], sides[1].size() - at[1]};
        if (left[0] == 0 || left[1] == 0) {
            return 0;
        }
        // A side whose file goes on must hold the window and a run in step, as the
        // comparison hands it over.
        for (int side : {0, 1}) {
            if (!ends[side] && left[side] < window + IN_STEP_RUN) {
                return 0;
            }
        }
        const AlignSide ahead[2] = {{sides[0].data() + at[0], left[0], ends[0]},
                                    {sides[1].data() + at[1], left[1], ends[1]}};
        Resync got = resynchronise(ahead, tables, window);
        ModelResync wanted = model_resynchronise(
            {{ahead[0].bytes, ahead[1].bytes}, {left[0], left[1]}, {ends[0], ends[1]}}, window);
        check(got.shifted == wanted.shifted, "a shift is found where the rule finds one");
        check(got.sizes[0] == wanted.sizes[0] && got.sizes[1] == wanted.sizes[1],
              "the stretch out of step is the rule's");
        check(got.in_step_after == wanted.in_step_after, "the stretch in step is the rule's");
        if (got.shifted) {
            at[0] += got.sizes[0];
            at[1] += got.sizes[1];
        } else {
            std::size_t past = got.in_step_after > 0 ? got.in_step_after : window;
            past =
                past < left[0] && past < left[1] ? past : (left[0] < left[1] ? left[0] : left[1]);
            at[0] += past;
            at[1] += past;
        }
    }
    return 0;
}
