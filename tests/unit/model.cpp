/*
 * Works out the listings, JSON lines and statuses that comparing two byte strings should give, by
 * slow and direct steps. A run cuts both sides to their skip and byte limit, finds the differing
 * regions and writes them in order, until the end or until one is over the diff limit, which ends
 * it with status 2. Regions come either from pairs at equal offsets or from an aligned walk that
 * may shift one side against the other. Listing lines rest on one string rule, used first to
 * measure how many bytes fit and then to print them.
 */
#include "model.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// The string rule for the byte at i of a run of n.
enum class Kind { hex, opens, continues };
// The look ahead stops at n, so a byte may be classed differently in a shorter run: the a of abcd
// opens a string with n = 4 and is a hex item with n = 3. Once a string is open, a single
// printable byte is enough to continue it.
Kind classify(const unsigned char* run, int n, int i, bool open, bool strings_mode) {
    if (!strings_mode || !printable(run[i])) {
        return Kind::hex;
    }
    if (open) {
        return Kind::continues;
    }
    if (n - i >= 4 && printable(run[i + 1]) && printable(run[i + 2]) && printable(run[i + 3])) {
        return Kind::opens;
    }
    return Kind::hex;
}

// Appends to out and returns the columns it added, not the length of out, so it can print after a
// label or earlier lines.
int model_print_run(std::string& out, const unsigned char* run, int n, bool strings_mode) {
    std::size_t before = out.size();
    bool open = false;
    for (int i = 0; i < n; ++i) {
        Kind kind = classify(run, n, i, open, strings_mode);
        if (kind == Kind::hex) {
            if (open) {
                out += '"';
                open = false;
            }
            char item[8];
            std::snprintf(item, sizeof item, " %02X", run[i]);
            out += item;
            continue;
        }
        if (kind == Kind::opens) {
            out += " \"";
            open = true;
        }
        out += static_cast<char>(run[i]);
        // Doubled inside a string so that it can't be taken for the closing quote. A quote classed
        // as a hex item was written as 22 above and doesn't get here.
        if (run[i] == '"') {
            out += '"';
        }
    }
    if (open) {
        out += '"';
    }
    return static_cast<int>(out.size() - before);
}

// Counts the leading bytes whose text stays within 33 columns. The first byte takes at most 4, so
// for n above 0 the result is at least 1, which is what keeps the listing loops moving; n = 0
// gives 0.
int model_fit_count(const unsigned char* run, int n, bool strings_mode) {
    int width = 0;
    bool open = false;
    for (int i = 0; i < n; ++i) {
        // Classed against all that is left, not just the bytes that will end up on the line.
        // Printing those alone can turn a short string at the end into items and make the line
        // wider than was counted here.
        Kind kind = classify(run, n, i, open, strings_mode);
        int quote = run[i] == '"' ? 1 : 0;
        if (kind == Kind::opens) {
            width += 3 + quote;
            open = true;
        } else if (kind == Kind::continues) {
            width += 1 + quote;
        } else {
            if (open) {
                width += 1;
            }
            open = false;
            width += 3;
        }
        // An open string still owes its closing quote, so it may reach just 32. Thirty letters
        // take 3 + 29 = 32 and fit; the next makes 33, and its index, 30, is the count returned.
        if (width > (open ? 32 : 33)) {
            return i;
        }
    }
    return n;
}

// One line of a listing: k_changed bytes of the changed side, then the separator its
// width calls for, then k_original bytes of the original side in brackets.
void model_line(std::string& out, const unsigned char* changed, int k_changed,
                const unsigned char* original, int k_original, bool first, bool strings_mode) {
    int w = model_print_run(out, changed, k_changed, strings_mode);
    // The width printed decides, since it may exceed the one measured. At 33 columns the two
    // spaces end at 35, where the padding below ends too, so the brackets of later lines stand
    // under each other; a line of 36 pushes its bracket three further.
    if (w > 32) {
        out += "  ";
    } else if (first) {
        out += '\t';
    } else {
        char pad[64];
        // A space right-aligned in 35 - w columns is that many spaces. Here w is at most 32, so
        // there are 3 or more; a changed side with nothing left has w = 0 and gets all 35.
        std::snprintf(pad, sizeof pad, "%*c", 35 - w, ' ');
        out += pad;
    }
    out += '[';
    model_print_run(out, original, k_original, strings_mode);
    out += " ]\n";
}

// The size of the region that opens at the first pair, which differs, of `common` pairs:
// one or two equal pairs followed by a differing one join the region; three equal pairs
// or the end stop it.
std::size_t model_region_size(const unsigned char* changed, const unsigned char* original,
                              std::size_t common) {
    auto differs = [&](std::size_t i) { return changed[i] != original[i]; };
    // The first pair is taken as differing without a look, so common must be at least 1. At the
    // top of the loop next equals size and the last pair counted differs, so a region doesn't end
    // in equal pairs.
    std::size_t size = 1;
    std::size_t next = 1;
    for (;;) {
        if (next >= common)
            break;
        if (differs(next)) {
            size += 1;
            next += 1;
            continue;
        }
        if (next + 1 >= common)
            break;
        if (differs(next + 1)) {
            size += 2;
            next += 2;
            continue;
        }
        // With D for a differing pair and = for an equal one, D==D gives 4, while D===D and D==
        // give 1.
        if (next + 2 >= common || !differs(next + 2))
            break;
        size += 3;
        next += 3;
    }
    return size;
}

}  // namespace

std::vector<ModelRegion> model_regions(const Bytes& changed, const Bytes& original) {
    std::size_t common = changed.size() < original.size() ? changed.size() : original.size();
    std::vector<ModelRegion> regions;
    std::size_t i = 0;
    while (i < common) {
        if (changed[i] == original[i]) {
            ++i;
            continue;
        }
        std::size_t size = model_region_size(changed.data() + i, original.data() + i, common - i);
        regions.push_back({i, size});
        // Lands on an equal pair or the end, so two regions are at least three equal pairs apart.
        i += size;
    }
    return regions;
}

std::string model_listing(const unsigned char* changed, const unsigned char* original, int size,
                          bool strings_mode, int indent) {
    std::string out;
    int remaining = size;
    int p = 0;
    bool first = true;
    while (true) {
        int k_changed = model_fit_count(changed + p, remaining, strings_mode);
        int k_original = model_fit_count(original + p, remaining, strings_mode);
        // The smaller fit holds for both, so that bytes facing each other keep the same position.
        // Fourteen letters fit whole but fourteen zero bytes stop at 11, so the line takes 11
        // pairs and leaves 3.
        int k = k_changed < k_original ? k_changed : k_original;
        model_line(out, changed + p, k, original + p, k, first, strings_mode);
        remaining -= k;
        if (remaining <= 0) {
            return out;
        }
        // The first line gets no indent, because it follows the label the caller has written.
        out += std::string(static_cast<std::size_t>(indent), ' ');
        p += k;
        first = false;
    }
}

ModelRun model_compare(const Bytes& changed, const Bytes& original, std::int32_t diff_limit,
                       bool strings_mode) {
    ModelSettings settings;
    settings.diff_limit = diff_limit;
    settings.strings_mode = strings_mode;
    ModelRun run = model_run(changed, original, settings);
    if (run.status == 0) {
        run.out.clear();  // "Files are identical." is the run's, once the loop is done
    }
    return run;
}

namespace {

// Each side from its skip on, at most the byte limit of it.
void compared_sides(const Bytes& changed, const Bytes& original, const ModelSettings& settings,
                    Bytes (&sides)[2]) {
    const Bytes* whole[2] = {&changed, &original};
    for (int side : {0, 1}) {
        // The limit counts bytes taken, not offsets: skip 2 and limit 3 take bytes 2, 3 and 4. A
        // skip at or past the end leaves the side empty. Bytes are appended, so sides must come in
        // empty.
        for (std::uint64_t i = settings.skip[side];
             i < whole[side]->size() && sides[side].size() < settings.byte_limit; ++i) {
            sides[side].push_back((*whole[side])[i]);
        }
    }
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

// The summary's line: the regions, their differing bytes, the pairs compared, and which
// side goes on longer.
std::string summary_line(std::uint64_t regions, std::uint64_t differing,
                         const std::uint64_t (&lengths)[2]) {
    // The lengths are those left after skip and limit. With 5 and 8 the line says 5 bytes compared
    // and the original file 3 bytes longer.
    std::uint64_t common = lengths[0] < lengths[1] ? lengths[0] : lengths[1];
    std::string line = "Summary: " + counted(regions, " region, ", " regions, ") +
                       counted(differing, " differing byte, ", " differing bytes, ") +
                       counted(common, " byte compared", " bytes compared");
    if (lengths[0] != lengths[1]) {
        line += lengths[0] > lengths[1] ? "; the changed file is " : "; the original file is ";
        line += counted((lengths[0] > lengths[1] ? lengths[0] : lengths[1]) - common,
                        " byte longer", " bytes longer");
    }
    return line + ".\n";
}

// What a run writes once its regions are listed: "Files are identical." or status 1, and
// the summary's line when asked for.
void end_run(ModelRun& run, std::size_t regions, std::uint64_t differing, const Bytes (&sides)[2],
             bool summary) {
    // Regions alone decide. In model_run, abc against abcd has none, so the status stays 0 and the
    // summary tells of the extra byte; the aligned walk makes a region of it.
    if (regions == 0) {
        run.out += "Files are identical.\n";
    } else {
        run.status = 1;
    }
    if (summary) {
        const std::uint64_t lengths[2] = {sides[0].size(), sides[1].size()};
        run.out += summary_line(regions, differing, lengths);
    }
}

}  // namespace

ModelRun model_run(const Bytes& changed, const Bytes& original, const ModelSettings& settings) {
    Bytes sides[2];
    compared_sides(changed, original, settings, sides);
    // Region offsets count from the skip, so the skip of the side whose offsets are shown is added
    // back for the label.
    std::uint64_t label_base = settings.skip[settings.show_original ? 1 : 0];
    ModelRun run{"", 0};
    std::uint64_t differing = 0;
    std::vector<ModelRegion> regions = model_regions(sides[0], sides[1]);
    for (const ModelRegion& region : regions) {
        char label[32];
        std::snprintf(label, sizeof label,
                      "%06llX:", static_cast<unsigned long long>(label_base + region.offset));
        run.out += label;
        // A region exactly at the limit is still listed. On a refusal the label is already written
        // and the message completes its line; earlier regions stay in the text, and no summary
        // follows.
        if (static_cast<long long>(region.size) > settings.diff_limit) {
            char refusal[96];
            std::snprintf(refusal, sizeof refusal,
                          " Difference is too great! (%llu bytes found.)\n",
                          static_cast<unsigned long long>(region.size));
            run.out += refusal;
            run.status = 2;
            return run;
        }
        const unsigned char* at[2] = {sides[0].data() + region.offset,
                                      sides[1].data() + region.offset};
        run.out +=
            model_listing(at[0], at[1], static_cast<int>(region.size), settings.strings_mode);
        // Counted pair by pair because a region's size includes the equal pairs it bridges: D==D
        // has size 4 and 2 differing bytes.
        for (std::uint64_t i = 0; i < region.size; ++i) {
            differing += at[0][i] != at[1][i] ? 1 : 0;
        }
    }
    end_run(run, regions.size(), differing, sides, settings.summary);
    return run;
}

// A D makes a differing pair and another character an equal one: D==D gives AAAA and BAAB.
PairBytes pairs_from_pattern(const std::string& pattern) {
    PairBytes pair;
    for (char c : pattern) {
        pair.changed.push_back(0x41);
        pair.original.push_back(c == 'D' ? 0x42 : 0x41);
    }
    return pair;
}

namespace {

// Whether the sides are in step from (a, b): the next run of pairs from there agrees, or
// both files end within it with every pair up to their ends agreeing.
bool model_in_step(const ModelSides& s, std::size_t a, std::size_t b) {
    // Callers must keep a and b within the sizes; past them the unsigned subtraction would wrap
    // and the reads below would leave the buffers.
    const std::size_t left[2] = {s.sizes[0] - a, s.sizes[1] - b};
    std::size_t k = 0;
    while (k < MODEL_IN_STEP_RUN && k < left[0] && k < left[1] &&
           s.bytes[0][a + k] == s.bytes[1][b + k]) {
        ++k;
    }
    if (k == MODEL_IN_STEP_RUN) {
        return true;
    }
    // Short of a full run, both sides must run out together, without a mismatch, at the true ends
    // of their files. With nothing left on either side k is 0 and this holds, so a difference may
    // reach both ends.
    return s.ends[0] && s.ends[1] && left[0] == left[1] && k == left[0];
}

}  // namespace

ModelResync model_resynchronise(const ModelSides& s, std::size_t window) {
    const std::size_t reach[2] = {std::min(window, s.sizes[0]), std::min(window, s.sizes[1])};
    std::size_t in_step = 0;
    std::size_t differing = 0;
    // First the distance as it is: the shortest stretch, equally long on both sides, after which
    // they are in step, and how many of its pairs differ. That number is the cost a shift has to
    // beat.
    for (std::size_t at = 1; at <= std::min(reach[0], reach[1]); ++at) {
        if (model_in_step(s, at, at)) {
            in_step = at;
            for (std::size_t i = 0; i < at; ++i) {
                differing += s.bytes[0][i] != s.bytes[1][i] ? 1U : 0U;
            }
            break;
        }
    }
    // A shifted stretch must cost less than the positional one; with none, any will do.
    std::size_t below = in_step > 0 ? differing : window + 1;
    // The cheapest first: of a cost c = max(a, b), the least a + b is the least smaller
    // side m, and of (m, c) and (c, m) the least a is (m, c).
    for (std::size_t cost = 1; cost < below && cost <= std::max(reach[0], reach[1]); ++cost) {
        // m stops short of cost because equal stretches were tried above. If the changed side has
        // one extra byte in front and several pairs differ in place, (0, 1) fails and (1, 0) is
        // found at cost 1. If a single byte was replaced, below is 1 and no shift is tried.
        for (std::size_t m = 0; m < cost; ++m) {
            if (m <= reach[0] && cost <= reach[1] && model_in_step(s, m, cost)) {
                return {true, {m, cost}, 0};
            }
            if (cost <= reach[0] && m <= reach[1] && model_in_step(s, cost, m)) {
                return {true, {cost, m}, 0};
            }
        }
    }
    // Hands back where the sides are in step without a shift, or 0 if nowhere within reach, so the
    // caller knows how long to hold off the next search.
    return {false, {0, 0}, in_step};
}

std::vector<ModelAlignedRegion> model_aligned_regions(const Bytes& changed, const Bytes& original,
                                                      std::size_t window) {
    const std::size_t sizes[2] = {changed.size(), original.size()};
    std::size_t at[2] = {0, 0};
    std::size_t align_from = 0;  // where the next search may be, in the changed side
    std::vector<ModelAlignedRegion> regions;
    for (;;) {
        const std::size_t left[2] = {sizes[0] - at[0], sizes[1] - at[1]};
        if (left[0] == 0 || left[1] == 0) {
            // One side has ended: the rest of the other is one region.
            if (left[0] > 0 || left[1] > 0) {
                // The side that ended has size 0 here, so extra bytes at the end of one file count
                // as a difference.
                regions.push_back({{at[0], at[1]}, {left[0], left[1]}});
            }
            return regions;
        }
        const unsigned char* ahead[2] = {changed.data() + at[0], original.data() + at[1]};
        if (ahead[0][0] == ahead[1][0]) {
            ++at[0];
            ++at[1];
            continue;
        }
        if (at[0] >= align_from) {
            ModelResync found = model_resynchronise(
                {{ahead[0], ahead[1]}, {left[0], left[1]}, {true, true}}, window);
            if (found.shifted) {
                regions.push_back({{at[0], at[1]}, {found.sizes[0], found.sizes[1]}});
                at[0] += found.sizes[0];
                at[1] += found.sizes[1];
                align_from = at[0];
                continue;
            }
            // No cheaper shift was found before the sides come in step by themselves, so regions
            // starting before that point are taken without a new search. With no such point the
            // pause is a whole window.
            align_from = at[0] + (found.in_step_after > 0 ? found.in_step_after : window);
        }
        // A plain region at the current distance, whether or not it runs past align_from.
        std::size_t size = model_region_size(ahead[0], ahead[1], std::min(left[0], left[1]));
        regions.push_back({{at[0], at[1]}, {size, size}});
        at[0] += size;
        at[1] += size;
    }
}

namespace {

// The lines of a region whose sides differ in length: on each line each side takes as
// many of its own bytes as fit, until both are done.
std::string model_uneven_listing(const unsigned char* changed, int changed_size,
                                 const unsigned char* original, int original_size,
                                 bool strings_mode, int indent) {
    std::string out;
    int done[2] = {0, 0};
    for (bool first = true;; first = false) {
        // Each side keeps its own position, and a finished one fits 0 bytes and prints nothing.
        // With an empty changed side and twelve non-printable original bytes, the first line is a
        // tab and eleven items in brackets, the second 35 spaces after the indent and one item.
        int k_changed = model_fit_count(changed + done[0], changed_size - done[0], strings_mode);
        int k_original = model_fit_count(original + done[1], original_size - done[1], strings_mode);
        model_line(out, changed + done[0], k_changed, original + done[1], k_original, first,
                   strings_mode);
        done[0] += k_changed;
        done[1] += k_original;
        if (done[0] >= changed_size && done[1] >= original_size) {
            return out;
        }
        out += std::string(static_cast<std::size_t>(indent), ' ');
    }
}

std::string model_hex_text(const unsigned char* bytes, std::uint64_t size) {
    std::string text;
    for (std::uint64_t i = 0; i < size; ++i) {
        char pair[4];
        // Two lower-case digits a byte and no gaps, unlike the listing: 0A FF becomes 0aff.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(bytes[i]));
        text += pair;
    }
    return text;
}

// A region's place in each file (its skip included), its longer side, and whether it
// comes in step at the distance the run began with, sides as long as each other.
struct Placed {
    std::uint64_t offsets[2];
    std::uint64_t longer;
    bool as_ever;
};

// The distance is judged on offsets counted from the skips, so unequal skips are no shift. With
// skips 4 and 0 and offsets 10 and 10, the places are 14 and 10, and as_ever holds if the sizes
// are equal.
Placed place(const ModelAlignedRegion& region, const ModelSettings& settings) {
    return {{settings.skip[0] + region.offsets[0], settings.skip[1] + region.offsets[1]},
            std::max(region.sizes[0], region.sizes[1]),
            region.sizes[0] == region.sizes[1] && region.offsets[0] == region.offsets[1]};
}

std::uint64_t differing_bytes(const ModelAlignedRegion& region, const Bytes (&sides)[2]) {
    // Sides of different lengths have no fixed pairs to compare, so the longer one gives the
    // count: 3 bytes against 5 count as 5.
    if (region.sizes[0] != region.sizes[1]) {
        return std::max(region.sizes[0], region.sizes[1]);
    }
    std::uint64_t differing = 0;
    for (std::uint64_t i = 0; i < region.sizes[0]; ++i) {
        differing += sides[0][region.offsets[0] + i] != sides[1][region.offsets[1] + i] ? 1U : 0U;
    }
    return differing;
}

}  // namespace

ModelRun model_aligned_run(const Bytes& changed, const Bytes& original,
                           const ModelSettings& settings) {
    Bytes sides[2];
    compared_sides(changed, original, settings, sides);
    std::vector<ModelAlignedRegion> regions = model_aligned_regions(sides[0], sides[1]);
    int shown = settings.show_original ? 1 : 0;
    ModelRun run{"", 0};
    std::uint64_t differing = 0;
    for (const ModelAlignedRegion& region : regions) {
        Placed placed = place(region, settings);
        char label[48];
        // One offset is enough at the first distance, as the other follows from the skips. After a
        // shift both are written, the shown side first.
        if (placed.as_ever) {
            std::snprintf(label, sizeof label,
                          "%06llX:", static_cast<unsigned long long>(placed.offsets[shown]));
        } else {
            std::snprintf(label, sizeof label,
                          "%06llX/%06llX:", static_cast<unsigned long long>(placed.offsets[shown]),
                          static_cast<unsigned long long>(placed.offsets[1 - shown]));
        }
        run.out += label;
        if (static_cast<long long>(placed.longer) > settings.diff_limit) {
            run.out +=
                " Difference is too great! (" + std::to_string(placed.longer) + " bytes found.)\n";
            run.status = 2;
            return run;
        }
        const unsigned char* at[2] = {sides[0].data() + region.offsets[0],
                                      sides[1].data() + region.offsets[1]};
        const int size[2] = {static_cast<int>(region.sizes[0]), static_cast<int>(region.sizes[1])};
        // Later lines start under the first one's items: after 00000A/00000C: that is 14 columns.
        // An unshifted region keeps 7, the width of a six-digit label.
        int indent = placed.as_ever ? 7 : static_cast<int>(std::strlen(label));
        run.out += size[0] == size[1]
                       ? model_listing(at[0], at[1], size[0], settings.strings_mode, indent)
                       : model_uneven_listing(at[0], size[0], at[1], size[1], settings.strings_mode,
                                              indent);
        differing += differing_bytes(region, sides);
    }
    end_run(run, regions.size(), differing, sides, settings.summary);
    return run;
}

// The path goes in as it comes, without quoting or escaping, so it must already be JSON text. The
// changed side is written first whatever show_original says, and offsets are decimal.
ModelRun model_aligned_json(const Bytes& changed, const Bytes& original,
                            const ModelSettings& settings, const std::string& path) {
    Bytes sides[2];
    compared_sides(changed, original, settings, sides);
    std::vector<ModelAlignedRegion> regions = model_aligned_regions(sides[0], sides[1]);
    ModelRun run{"", 0};
    std::uint64_t differing = 0;
    for (const ModelAlignedRegion& region : regions) {
        Placed placed = place(region, settings);
        const std::string offsets[2] = {std::to_string(placed.offsets[0]),
                                        std::to_string(placed.offsets[1])};
        // A refusal writes its own end line, with the status but no counts, because the regions
        // from here on were not added up. Region lines already written stay.
        if (static_cast<long long>(placed.longer) > settings.diff_limit) {
            run.out += "{\"type\":\"refused\",\"path\":" + path +
                       ",\"changed\":{\"offset\":" + offsets[0] +
                       "},\"original\":{\"offset\":" + offsets[1] +
                       "},\"size\":" + std::to_string(placed.longer) +
                       ",\"limit\":" + std::to_string(settings.diff_limit) +
                       "}\n{\"type\":\"end\",\"status\":2}\n";
            run.status = 2;
            return run;
        }
        run.out += "{\"type\":\"region\",\"path\":" + path +
                   ",\"changed\":{\"offset\":" + offsets[0] + ",\"bytes\":\"" +
                   model_hex_text(sides[0].data() + region.offsets[0], region.sizes[0]) +
                   "\"},\"original\":{\"offset\":" + offsets[1] + ",\"bytes\":\"" +
                   model_hex_text(sides[1].data() + region.offsets[1], region.sizes[1]) + "\"}}\n";
        differing += differing_bytes(region, sides);
    }
    // Identical files get no message of their own and the summary setting isn't consulted: the end
    // line carries the counts either way, with lengths taken after skip and limit.
    run.status = regions.empty() ? 0 : 1;
    const std::uint64_t lengths[2] = {sides[0].size(), sides[1].size()};
    run.out += "{\"type\":\"end\",\"status\":" + std::to_string(run.status) +
               ",\"regions\":" + std::to_string(regions.size()) +
               ",\"differing_bytes\":" + std::to_string(differing) +
               ",\"compared\":" + std::to_string(std::min(lengths[0], lengths[1])) +
               ",\"changed\":{\"length\":" + std::to_string(lengths[0]) +
               "},\"original\":{\"length\":" + std::to_string(lengths[1]) + "}}\n";
    return run;
}
