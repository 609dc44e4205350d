#include "model.hpp"

#include <cstdio>
#include <string>

namespace {

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// The string rule for the byte at i of a run of n.
enum class Kind { hex, opens, continues };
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
        if (run[i] == '"') {
            out += '"';
        }
    }
    if (open) {
        out += '"';
    }
    return static_cast<int>(out.size() - before);
}

int model_fit_count(const unsigned char* run, int n, bool strings_mode) {
    int width = 0;
    bool open = false;
    for (int i = 0; i < n; ++i) {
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
        if (width > (open ? 32 : 33)) {
            return i;
        }
    }
    return n;
}

}  // namespace

std::vector<ModelRegion> model_regions(const Bytes& changed, const Bytes& original) {
    std::size_t common = changed.size() < original.size() ? changed.size() : original.size();
    auto differs = [&](std::size_t i) { return changed[i] != original[i]; };
    std::vector<ModelRegion> regions;
    std::size_t i = 0;
    while (i < common) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        // Read pairs after the first differing one: one or two equal pairs followed by a
        // differing one join the region; three equal pairs or the end stop it.
        std::size_t start = i;
        std::size_t size = 1;
        std::size_t next = i + 1;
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
            if (next + 2 >= common || !differs(next + 2))
                break;
            size += 3;
            next += 3;
        }
        regions.push_back({start, size});
        i = start + size;
    }
    return regions;
}

std::string model_listing(const unsigned char* changed, const unsigned char* original, int size,
                          bool strings_mode) {
    std::string out;
    int remaining = size;
    int p = 0;
    bool first = true;
    while (true) {
        int k_changed = model_fit_count(changed + p, remaining, strings_mode);
        int k_original = model_fit_count(original + p, remaining, strings_mode);
        int k = k_changed < k_original ? k_changed : k_original;
        int w = model_print_run(out, changed + p, k, strings_mode);
        if (w > 32) {
            out += "  ";
        } else if (first) {
            out += '\t';
        } else {
            char pad[64];
            std::snprintf(pad, sizeof pad, "%*c", 35 - w, ' ');
            out += pad;
        }
        out += '[';
        model_print_run(out, original + p, k, strings_mode);
        out += " ]\n";
        remaining -= k;
        if (remaining <= 0) {
            return out;
        }
        out += "       ";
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

ModelRun model_run(const Bytes& changed, const Bytes& original, const ModelSettings& settings) {
    const Bytes* whole[2] = {&changed, &original};
    Bytes sides[2];
    for (int side : {0, 1}) {
        for (std::uint64_t i = settings.skip[side];
             i < whole[side]->size() && sides[side].size() < settings.byte_limit; ++i) {
            sides[side].push_back((*whole[side])[i]);
        }
    }
    std::uint64_t label_base = settings.skip[settings.show_original ? 1 : 0];
    ModelRun run{"", 0};
    std::uint64_t differing = 0;
    std::vector<ModelRegion> regions = model_regions(sides[0], sides[1]);
    for (const ModelRegion& region : regions) {
        char label[32];
        std::snprintf(label, sizeof label,
                      "%06llX:", static_cast<unsigned long long>(label_base + region.offset));
        run.out += label;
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
        for (std::uint64_t i = 0; i < region.size; ++i) {
            differing += at[0][i] != at[1][i] ? 1 : 0;
        }
    }
    if (regions.empty()) {
        run.out += "Files are identical.\n";
    } else {
        run.status = 1;
    }
    if (!settings.summary) {
        return run;
    }
    auto counted = [](std::uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + (n == 1 ? one : many);
    };
    std::uint64_t lengths[2] = {sides[0].size(), sides[1].size()};
    std::uint64_t common = lengths[0] < lengths[1] ? lengths[0] : lengths[1];
    run.out += "Summary: " + counted(regions.size(), " region, ", " regions, ") +
               counted(differing, " differing byte, ", " differing bytes, ") +
               counted(common, " byte compared", " bytes compared");
    if (lengths[0] != lengths[1]) {
        run.out += lengths[0] > lengths[1] ? "; the changed file is " : "; the original file is ";
        run.out += counted((lengths[0] > lengths[1] ? lengths[0] : lengths[1]) - common,
                           " byte longer", " bytes longer");
    }
    run.out += ".\n";
    return run;
}

PairBytes pairs_from_pattern(const std::string& pattern) {
    PairBytes pair;
    for (char c : pattern) {
        pair.changed.push_back(0x41);
        pair.original.push_back(c == 'D' ? 0x42 : 0x41);
    }
    return pair;
}
