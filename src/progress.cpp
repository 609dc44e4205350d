#include "progress.hpp"

#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds FIRST_DRAW{1000};
constexpr std::chrono::milliseconds REDRAW{PROGRESS_WAIT_MILLISECONDS};

// "1.50 GiB", "312 KiB": three figures at most, in binary units.
void append_size(char*& cursor, const char* end, double bytes) {
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 5) {
        bytes /= 1024;
        ++unit;
    }
    int precision = unit == 0 || bytes >= 100 ? 0 : bytes >= 10 ? 1 : 2;
    cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), "%.*f %s", precision,
                            bytes, UNITS[unit]);
}

// Under this many columns no line is drawn: it would tell too little to be worth it.
constexpr std::size_t NARROWEST = 20;
// Where the width cannot be told, the whole line is drawn.
constexpr std::size_t WIDEST = 150;

struct Fields {
    bool total = true;  // " of 3.00 GiB" with the share
    bool share = true;  // " (50%)" and the time left, when the total is known
    bool rate = true;
    bool regions = true;
};

// Writes the line's text into `line` (without the leading carriage return) and returns
// its width.
std::size_t compose(char* line, std::size_t size, const Fields& fields, std::uint64_t compared,
                    std::uint64_t total, double rate, std::uint64_t regions) {
    char* cursor = line;
    const char* end = line + size;
    append_size(cursor, end, static_cast<double>(compared));
    if (fields.share) {
        if (fields.total) {
            cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), " of ");
            append_size(cursor, end, static_cast<double>(total));
        }
        cursor += std::snprintf(
            cursor, static_cast<std::size_t>(end - cursor), " (%d%%)",
            static_cast<int>(100.0 * static_cast<double>(compared) / static_cast<double>(total)));
    }
    if (fields.rate) {
        cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), " at ");
        append_size(cursor, end, rate);
        cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), "/s");
    }
    if (fields.share && rate > 0) {
        auto left = static_cast<long long>(static_cast<double>(total - compared) / rate);
        cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor),
                                ", %lld:%02lld left", left / 60, left % 60);
    }
    if (fields.regions) {
        cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), ", %llu region%s",
                                static_cast<unsigned long long>(regions), regions == 1 ? "" : "s");
    }
    return static_cast<std::size_t>(cursor - line);
}

}  // namespace

Progress start_progress(FileHandle error_file, bool wanted, const std::int64_t (&sizes)[2]) {
    Progress progress;
    progress.enabled = wanted && is_terminal(error_file);
    progress.terminal = error_file;
    if (sizes[0] >= 0 && sizes[1] >= 0) {
        progress.total = static_cast<std::uint64_t>(sizes[0] < sizes[1] ? sizes[0] : sizes[1]);
    }
    progress.last_look = Clock::now();
    progress.next_draw = progress.last_look + FIRST_DRAW;
    progress.continuations = times_continued();
    return progress;
}

void show_progress(Progress& progress, std::uint64_t compared, std::uint64_t regions) {
    if (!progress.enabled) {
        return;
    }
    Clock::time_point now = Clock::now();
    unsigned continuations = times_continued();
    if (continuations == progress.continuations) {
        progress.running += now - progress.last_look;
    } else {  // stopped in between: the whole stretch is left out, to be safe
        progress.continuations = continuations;
        progress.next_draw = now;
    }
    progress.last_look = now;
    if (now < progress.next_draw) {
        return;
    }
    progress.next_draw = now + REDRAW;
    double seconds = std::chrono::duration<double>(progress.running).count();
    double rate = seconds > 0 ? static_cast<double>(compared) / seconds : 0;
    bool share_known = progress.total > 0 && compared <= progress.total;

    // The line never wraps, since a wrapped line could not be erased: it is fitted to the
    // terminal's width as it is now, giving up the rate first, then the regions, then the
    // total, and on a terminal too narrow even for that it is not drawn at all.
    int columns = terminal_width(progress.terminal);
    std::size_t room = columns > 0 ? static_cast<std::size_t>(columns - 1) : WIDEST;
    if (room < NARROWEST) {
        erase_progress(progress);
        return;
    }
    char line[160];
    std::size_t width = 0;
    for (int give_up = 0; give_up < 4; ++give_up) {
        Fields fields;
        fields.rate = give_up < 1;
        fields.regions = give_up < 2;
        fields.total = give_up < 3 && share_known;
        fields.share = share_known;
        width = compose(line + 1, sizeof line - 1, fields, compared, progress.total, rate, regions);
        if (width <= room) {
            break;
        }
    }
    if (width > room) {
        erase_progress(progress);
        return;
    }
    line[0] = '\r';
    char* cursor = line + 1 + width;
    // Blanks over what is left of a longer line before it.
    for (std::size_t cover = width; cover < progress.shown_width && cover < room; ++cover) {
        *cursor++ = ' ';
    }
    (void)write_text(progress.terminal, line, static_cast<std::size_t>(cursor - line));
    progress.shown_width = width;
}

void erase_progress(Progress& progress) {
    if (progress.shown_width == 0) {
        return;
    }
    char blank[162];
    std::size_t width = progress.shown_width < 160 ? progress.shown_width : 160;
    blank[0] = '\r';
    std::memset(blank + 1, ' ', width);
    blank[width + 1] = '\r';
    (void)write_text(progress.terminal, blank, width + 2);
    progress.shown_width = 0;
}
