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

}  // namespace

Progress start_progress(FileHandle error_file, const std::int64_t (&sizes)[2]) {
    Progress progress;
    progress.enabled = is_terminal(error_file);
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

    char line[160];
    char* cursor = line;
    const char* end = line + sizeof line;
    *cursor++ = '\r';
    append_size(cursor, end, static_cast<double>(compared));
    if (progress.total > 0 && compared <= progress.total) {
        cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), " of ");
        append_size(cursor, end, static_cast<double>(progress.total));
        cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), " (%d%%)",
                                static_cast<int>(100.0 * static_cast<double>(compared) /
                                                 static_cast<double>(progress.total)));
    }
    cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), " at ");
    append_size(cursor, end, rate);
    cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), "/s");
    if (progress.total > 0 && compared <= progress.total && rate > 0) {
        auto left = static_cast<long long>(static_cast<double>(progress.total - compared) / rate);
        cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor),
                                ", %lld:%02lld left", left / 60, left % 60);
    }
    cursor += std::snprintf(cursor, static_cast<std::size_t>(end - cursor), ", %llu region%s",
                            static_cast<unsigned long long>(regions), regions == 1 ? "" : "s");
    // Blanks over what is left of a longer line before it.
    auto width = static_cast<std::size_t>(cursor - line - 1);
    for (std::size_t cover = width; cover < progress.shown_width && cursor < end; ++cover) {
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
