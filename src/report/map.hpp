// The map of a pair, drawn in place of its listing: rows of cells, each cell showing how
// many of its bytes differ, then one line of its measures. How the cells are counted is
// run control's; this draws what it is given.
#pragma once

#include <cstdint>
#include <vector>

#include "output.hpp"

/// How a map of `length` bytes is cut: rows of `row_bytes` (the last one what remains),
/// cells of `cell_bytes`, `cells_a_row` of them in every row but perhaps the last.
struct MapShape {
    std::uint64_t length;
    std::uint64_t row_bytes;
    std::uint64_t cell_bytes;
    std::uint64_t rows;
    std::uint64_t cells_a_row;
    std::uint64_t first_label;  // the label of the first row: the shown file's offset there
};

/// The cells a map has when no terminal tells its width.
inline constexpr int MAP_CELLS_OFF_TERMINAL = 64;

/// The shape of a map of `length` bytes in at most `rows` rows, labelled from
/// `first_label` on. With `terminal_columns` > 0 a row fills that many columns, its label
/// and ": " included (one cell at least); else it has MAP_CELLS_OFF_TERMINAL cells. A
/// length of 0 has no rows, and rows and cells of 0 bytes.
MapShape map_shape(std::uint64_t length, std::uint32_t rows, std::uint64_t first_label,
                   int terminal_columns);

/// The number of cells of the whole map, and the index of the cell that holds the byte at
/// `offset` (counted from the map's start, below shape.length): row after row.
std::uint64_t map_cells(const MapShape& shape);
inline std::uint64_t map_cell_of(const MapShape& shape, std::uint64_t offset) {
    std::uint64_t row = offset / shape.row_bytes;
    return row * shape.cells_a_row + (offset - row * shape.row_bytes) / shape.cell_bytes;
}

/// Where the cell `cell` ends: the offset after its last byte.
std::uint64_t map_cell_end(const MapShape& shape, std::uint64_t cell);

/// Writes the map's rows, each its label (as a listing's, then ": ") and its cells by
/// `differing` (one count a cell, as map_cell_of numbers them), then the line "Map: RB
/// bytes a row, CB bytes a cell, N differing bytes.". A cell is a space where no byte of
/// it differs and a full block where all do, else one of seven eighths blocks by the
/// share that differs (rounded up); with `utf8` false, the characters of " .:-=+*%#".
void write_map(Output& out, const MapShape& shape, const std::vector<std::uint64_t>& differing,
               std::uint64_t total_differing, bool utf8);
