#include "report/map.hpp"

#include <bit>
#include <string>
#include <string_view>

#include "report/listing.hpp"

namespace {

constexpr std::uint64_t rounded_up(std::uint64_t n, std::uint64_t d) {
    return n / d + (n % d != 0);
}

// Columns of a listing's label of `offset`, its colon left out: six hexadecimal digits at
// least.
int label_digits(std::uint64_t offset) {
    int digits = (static_cast<int>(std::bit_width(offset)) + 3) / 4;
    return digits > 6 ? digits : 6;
}

// What a cell shows: 0 for none of its bytes differing, 1 to 7 by the share that does,
// 8 for all of them.
int cell_level(std::uint64_t differing, std::uint64_t bytes) {
    if (differing == 0) {
        return 0;
    }
    if (differing >= bytes) {
        return 8;
    }
    return static_cast<int>(rounded_up(7 * differing, bytes));
}

// The blocks from the lower one eighth (U+2581) to the full block (U+2588), and their
// ASCII stand-ins where the output is not read as UTF-8.
constexpr std::string_view UTF8_LEVELS[9] = {" ",      "\u2581", "\u2582", "\u2583", "\u2584",
                                             "\u2585", "\u2586", "\u2587", "\u2588"};
constexpr std::string_view ASCII_LEVELS = " .:-=+*%#";

// The colour of a level: dim for a few differing bytes, red for most.
Mark level_mark(int level) {
    return level <= 2 ? Mark::map_low : level <= 5 ? Mark::map_middle : Mark::map_high;
}

}  // namespace

MapShape map_shape(std::uint64_t length, std::uint32_t rows, std::uint64_t first_label,
                   int terminal_columns) {
    MapShape shape{length, 0, 0, 0, 0, first_label};
    if (length == 0 || rows == 0) {
        return shape;
    }
    shape.row_bytes = rounded_up(length, rows);
    shape.rows = rounded_up(length, shape.row_bytes);
    // The last row's label is the widest.
    int label = label_digits(first_label + (shape.rows - 1) * shape.row_bytes) + 2;
    std::uint64_t cells = MAP_CELLS_OFF_TERMINAL;
    if (terminal_columns > 0) {
        cells = terminal_columns > label ? static_cast<std::uint64_t>(terminal_columns - label) : 1;
    }
    shape.cell_bytes = rounded_up(shape.row_bytes, cells);
    shape.cells_a_row = rounded_up(shape.row_bytes, shape.cell_bytes);
    return shape;
}

std::uint64_t map_cells(const MapShape& shape) {
    if (shape.rows == 0) {
        return 0;
    }
    std::uint64_t last_row = shape.length - (shape.rows - 1) * shape.row_bytes;
    return (shape.rows - 1) * shape.cells_a_row + rounded_up(last_row, shape.cell_bytes);
}

std::uint64_t map_cell_end(const MapShape& shape, std::uint64_t cell) {
    std::uint64_t row = cell / shape.cells_a_row;
    std::uint64_t row_start = row * shape.row_bytes;
    std::uint64_t row_end = row_start + shape.row_bytes;
    row_end = row_end < shape.length ? row_end : shape.length;
    std::uint64_t end = row_start + (cell % shape.cells_a_row + 1) * shape.cell_bytes;
    return end < row_end ? end : row_end;
}

void write_map(Output& out, const MapShape& shape, const std::vector<std::uint64_t>& differing,
               std::uint64_t total_differing, bool utf8) {
    std::string line;
    for (std::uint64_t row = 0; row < shape.rows; ++row) {
        write_label(out, shape.first_label + row * shape.row_bytes);
        put_mark(out, Mark::plain);
        line.clear();
        line += ' ';
        std::uint64_t first = row * shape.cells_a_row;
        std::uint64_t row_start = row * shape.row_bytes;
        bool marked = false;
        Mark last_mark = Mark::plain;
        for (std::uint64_t cell = first; cell < first + shape.cells_a_row; ++cell) {
            std::uint64_t start = row_start + (cell - first) * shape.cell_bytes;
            if (start >= shape.length) {
                break;  // the last row's last cell is behind
            }
            int level = cell_level(differing[cell], map_cell_end(shape, cell) - start);
            // A blank shows no colour: the mark before it runs on.
            if (out.colour && level > 0 && (!marked || level_mark(level) != last_mark)) {
                last_mark = level_mark(level);
                line += mark_sequence(last_mark);
                marked = true;
            }
            if (utf8) {
                line += UTF8_LEVELS[level];
            } else {
                line += ASCII_LEVELS[static_cast<std::size_t>(level)];
            }
        }
        if (marked) {
            line += mark_sequence(Mark::plain);
        }
        line += '\n';
        put_text(out, line);
        lines_complete(out);
    }
    put_text(out, "Map: ");
    put_count(out, shape.row_bytes, " byte a row, ", " bytes a row, ");
    put_count(out, shape.cell_bytes, " byte a cell, ", " bytes a cell, ");
    put_count(out, total_differing, " differing byte.\n", " differing bytes.\n");
    lines_complete(out);
}
