/*
 * Finds the byte ranges of a file that hold build stamps by choosing a format from the first bytes
 * and following that format's headers. stamp_fields reads up to 64 bytes and hands them, with a
 * Reader, to the ELF or PE walker, which goes from table to table and appends to one list of
 * masks. Reads go through read_block or read_exact, which hold each range to the file's size and
 * draw on one shared budget. A failed step adds no mask and leaves earlier ones in place. The list
 * is sorted and freed of duplicates last; common_stamps intersects two such lists.
 */
#include "masks/stamps.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <tuple>

namespace {

// Every table is looked at up to this many entries, so that a header claiming millions
// costs no more than a real one.
constexpr std::uint64_t MOST_SECTIONS = 4096;
constexpr std::uint64_t MOST_DEBUG_ENTRIES = 1024;
// Section names are looked up in this much of the string table; the names that matter
// come early in every linker's output.
constexpr std::uint64_t MOST_NAME_BYTES = 64 * 1024;
// A build-id section holds one short note; a debug link a file name and its CRC.
constexpr std::uint64_t MOST_NOTE_BYTES = 4096;

// A file being looked at: reads fail once the budget is spent, which a damaged header
// could otherwise not be kept from spending.
struct Reader {
    FileHandle file;
    std::uint64_t size;
    std::uint64_t budget;
};

// Whether [offset, offset + length) lies inside [0, size), without overflow.
bool fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    // size - offset is taken only once offset <= size holds, or it would wrap. With a size of 100,
    // offset 96 and length 4 fit, length 5 does not.
    return offset <= size && length <= size - offset;
}

// `n` bytes at `offset`, all of them inside the file, or false.
bool read_exact(Reader& reader, std::uint64_t offset, unsigned char* into, std::size_t n) {
    if (!fits(reader.size, offset, n) || n > reader.budget) {
        return false;
    }
    reader.budget -= n;
    std::size_t done = 0;
    while (done < n) {
        std::int64_t got = read_at(reader.file, into + done, n - done, offset + done);
        // read_at may give fewer bytes than asked, and the loop goes on from there; no progress is
        // a failure. `into` may then be partly filled, so it must not be used after false.
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// An empty result means a refused or failed read, but also n == 0. A caller that can ask for
// nothing must tell the two apart, as add_pe_fields does for a file without sections.
std::vector<unsigned char> read_block(Reader& reader, std::uint64_t offset, std::uint64_t n) {
    // A size a forged header gives is refused before any memory is taken for it.
    if (!fits(reader.size, offset, n) || n > reader.budget) {
        return {};
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
    if (!read_exact(reader, offset, bytes.data(), bytes.size())) {
        bytes.clear();
    }
    return bytes;
}

// An integer of `width` bytes at `at` in `bytes`, in the file's byte order; the caller
// has checked that it is there.
std::uint64_t field_at(const std::vector<unsigned char>& bytes, std::size_t at, int width,
                       bool big_endian) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        // The most significant byte is taken first in either order. Little-endian bytes 34 12 with
        // width 2 are read from index at + 1 down to at: 0x12, then 0x1234.
        std::size_t index = at + static_cast<std::size_t>(big_endian ? i : width - 1 - i);
        value = (value << 8U) | bytes[index];
    }
    return value;
}

std::uint64_t le(const std::vector<unsigned char>& bytes, std::size_t at, int width) {
    return field_at(bytes, at, width, false);
}

std::uint64_t round_up_4(std::uint64_t n) { return (n + 3U) & ~std::uint64_t{3}; }

// ---- ELF ----

struct ElfLayout {
    bool wide;  // 64-bit
    bool big_endian;
};

struct ElfSection {
    std::uint64_t name;
    std::uint64_t type;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t link;
};

// Split in two because a hex escape takes as many hex digits as follow, and the E of ELF would be
// one of them.
constexpr char ELF_MAGIC[] =
    "\x7F"
    "ELF";
constexpr std::uint64_t SHT_NOBITS = 8;
constexpr std::uint64_t NT_GNU_BUILD_ID = 3;

// The caller must have the entry in `table`: the last byte used is at 43 in the 64-bit layout and
// at 27 in the 32-bit one.
ElfSection section_at(const std::vector<unsigned char>& table, std::size_t at,
                      const ElfLayout& elf) {
    auto get = [&](std::size_t field, int width) {
        return field_at(table, at + field, width, elf.big_endian);
    };
    if (elf.wide) {
        return {get(0, 4), get(4, 4), get(24, 8), get(32, 8), get(40, 4)};
    }
    return {get(0, 4), get(4, 4), get(16, 4), get(20, 4), get(24, 4)};
}

// The section's bytes, when it has them in the file and they are few enough to look at.
std::vector<unsigned char> section_bytes(Reader& reader, const ElfSection& section) {
    if (section.type == SHT_NOBITS || section.size > MOST_NOTE_BYTES) {
        return {};
    }
    return read_block(reader, section.offset, section.size);
}

// The descriptor of the GNU build-id note among the notes of `section`.
void add_build_id(Reader& reader, const ElfSection& section, const ElfLayout& elf,
                  std::vector<ByteMask>& masks) {
    std::vector<unsigned char> notes = section_bytes(reader, section);
    std::uint64_t at = 0;
    // The size test comes first, as notes.size() - 12 would wrap for an empty or short section.
    while (notes.size() >= 12 && at <= notes.size() - 12) {
        auto get = [&](std::uint64_t field) {
            return field_at(notes, static_cast<std::size_t>(at + field), 4, elf.big_endian);
        };
        // The name and the descriptor are each padded to 4 bytes. For a note at 0 with name size 4
        // and descriptor size 20, the descriptor is at 16 and the next note at 36.
        std::uint64_t name_size = get(0);
        std::uint64_t descriptor_size = get(4);
        std::uint64_t type = get(8);
        std::uint64_t name_at = at + 12;
        // Both sizes are 32-bit, so these sums cannot overflow.
        std::uint64_t descriptor_at = name_at + round_up_4(name_size);
        if (!fits(notes.size(), descriptor_at, descriptor_size)) {
            return;
        }
        // Passing fits above puts descriptor_at within the notes, so a name of 4 bytes is there to
        // compare. Its fourth byte is the NUL of "GNU".
        if (type == NT_GNU_BUILD_ID && name_size == 4 && descriptor_size > 0 &&
            std::memcmp(notes.data() + name_at, "GNU", 4) == 0) {
            masks.push_back({section.offset + descriptor_at, descriptor_size, MaskField::build_id});
            return;
        }
        // `at` grows by at least 12 each round, so the loop ends even when both sizes are 0.
        at = descriptor_at + round_up_4(descriptor_size);
    }
}

// The CRC after the debug file's NUL-terminated name, which is padded to 4 bytes.
void add_debuglink_crc(Reader& reader, const ElfSection& section, std::vector<ByteMask>& masks) {
    std::vector<unsigned char> link = section_bytes(reader, section);
    const unsigned char* end = std::find(link.data(), link.data() + link.size(), 0);
    if (end == link.data() + link.size()) {
        return;
    }
    // For a name of 9 characters the NUL makes 10 bytes, which round up to 12: the CRC is bytes 12
    // to 15 of the section.
    std::uint64_t crc_at = round_up_4(static_cast<std::uint64_t>(end - link.data()) + 1);
    if (fits(link.size(), crc_at, 4)) {
        masks.push_back({section.offset + crc_at, 4, MaskField::debuglink_crc});
    }
}

bool name_is(const std::vector<unsigned char>& names, std::uint64_t at, const char* wanted) {
    // Comparing the NUL too matches the whole name, not a prefix. A name beyond the bytes that
    // were read is no match.
    std::size_t length = std::strlen(wanted) + 1;  // with its NUL
    return fits(names.size(), at, length) && std::memcmp(names.data() + at, wanted, length) == 0;
}

void add_elf_fields(Reader& reader, const std::vector<unsigned char>& header,
                    std::vector<ByteMask>& masks) {
    if (header.size() < 6 || (header[4] != 1 && header[4] != 2) ||
        (header[5] != 1 && header[5] != 2)) {
        return;
    }
    ElfLayout elf{header[4] == 2, header[5] == 2};
    if (header.size() < (elf.wide ? 64U : 52U)) {
        return;
    }
    auto get = [&](std::size_t at, int width) {
        return field_at(header, at, width, elf.big_endian);
    };
    std::uint64_t table_at = elf.wide ? get(0x28, 8) : get(0x20, 4);
    std::uint64_t entry_size = get(elf.wide ? 0x3A : 0x2E, 2);
    std::uint64_t count = get(elf.wide ? 0x3C : 0x30, 2);
    std::uint64_t names_index = get(elf.wide ? 0x3E : 0x32, 2);
    // A larger entry is accepted and stepped over by its stated size. The lower bound also keeps
    // the division below from dividing by 0.
    if (table_at == 0 || entry_size < (elf.wide ? 64U : 40U)) {
        return;
    }
    // Past 0xFF00 sections the count and the name table's index are in section 0.
    std::vector<unsigned char> first = read_block(reader, table_at, entry_size);
    if (first.empty()) {
        return;
    }
    ElfSection zero = section_at(first, 0, elf);
    if (count == 0) {
        count = zero.size;
    }
    if (names_index == 0xFFFF) {
        names_index = zero.link;
    }
    // Dividing first keeps count * entry_size from overflowing, as the product then is at most the
    // file's size. With names_index below count, the name table's own entry lies in the range just
    // checked.
    if (count == 0 || count > reader.size / entry_size ||
        !fits(reader.size, table_at, count * entry_size) || names_index >= count) {
        return;
    }
    std::uint64_t looked_at = std::min(count, MOST_SECTIONS);
    std::vector<unsigned char> table = read_block(reader, table_at, looked_at * entry_size);
    // Read on its own, since the name table's index may be past the entries looked at.
    std::vector<unsigned char> names_section =
        read_block(reader, table_at + names_index * entry_size, entry_size);
    if (table.empty() || names_section.empty()) {
        return;
    }
    ElfSection names_table = section_at(names_section, 0, elf);
    if (names_table.type == SHT_NOBITS ||
        !fits(reader.size, names_table.offset, names_table.size)) {
        return;
    }
    std::vector<unsigned char> names =
        read_block(reader, names_table.offset, std::min(names_table.size, MOST_NAME_BYTES));
    // The first section of each name decides, even if it yields no mask, so repeated names cost no
    // further reads.
    bool found_build_id = false;
    bool found_debuglink = false;
    for (std::uint64_t i = 1; i < looked_at; ++i) {
        ElfSection section = section_at(table, static_cast<std::size_t>(i * entry_size), elf);
        if (!found_build_id && name_is(names, section.name, ".note.gnu.build-id")) {
            found_build_id = true;
            add_build_id(reader, section, elf, masks);
        } else if (!found_debuglink && name_is(names, section.name, ".gnu_debuglink")) {
            found_debuglink = true;
            add_debuglink_crc(reader, section, masks);
        }
    }
}

// ---- PE/COFF ----

constexpr std::size_t PE_SECTION_SIZE = 40;
constexpr std::size_t DEBUG_ENTRY_SIZE = 28;
constexpr std::uint64_t DEBUG_TYPE_CODEVIEW = 2;
constexpr std::uint64_t EXPORT_DIRECTORY = 0;
constexpr std::uint64_t RESOURCE_DIRECTORY = 2;
constexpr std::uint64_t DEBUG_DIRECTORY = 6;

// Where `length` bytes at the address `rva` are in the file: inside one section's raw
// data, or nothing.
bool file_offset_of(const std::vector<unsigned char>& sections, std::uint64_t rva,
                    std::uint64_t length, std::uint64_t file_size, std::uint64_t& offset) {
    for (std::size_t at = 0; at + PE_SECTION_SIZE <= sections.size(); at += PE_SECTION_SIZE) {
        std::uint64_t address = le(sections, at + 12, 4);
        std::uint64_t raw_size = le(sections, at + 16, 4);
        std::uint64_t raw_at = le(sections, at + 20, 4);
        // The raw size is the bound, as bytes a section has only in memory are not in the file.
        // With address 0x2000, raw data at 0x1400 and a raw size of 0x600, rva 0x2100 gives
        // 0x1500. The first section that holds the range decides, and `offset` is set even when
        // the file proves too short, so it counts only with true.
        if (rva >= address && fits(raw_size, rva - address, length)) {
            offset = raw_at + (rva - address);
            return fits(file_size, offset, length);
        }
    }
    return false;
}

void add_debug_fields(Reader& reader, const std::vector<unsigned char>& sections, std::uint64_t rva,
                      std::uint64_t size, std::vector<ByteMask>& masks) {
    std::uint64_t entries = std::min(size / DEBUG_ENTRY_SIZE, MOST_DEBUG_ENTRIES);
    std::uint64_t at = 0;
    if (entries == 0 ||
        !file_offset_of(sections, rva, entries * DEBUG_ENTRY_SIZE, reader.size, at)) {
        return;
    }
    std::vector<unsigned char> table = read_block(reader, at, entries * DEBUG_ENTRY_SIZE);
    for (std::size_t i = 0; i + DEBUG_ENTRY_SIZE <= table.size(); i += DEBUG_ENTRY_SIZE) {
        masks.push_back({at + i + 4, 4, MaskField::pe_debug_timestamp});
        std::uint64_t data_size = le(table, i + 16, 4);
        // This field is already a file offset, not an address, so it does not go through
        // file_offset_of.
        std::uint64_t data_at = le(table, i + 24, 4);
        // "RSDS", the GUID, the age, then the PDB's name.
        std::array<unsigned char, 4> signature{};
        // The type and range tests come first, so that other entries spend no budget. 24 bytes are
        // the signature, a GUID of 16 and an age of 4, so the 20 masked below are inside the
        // record.
        if (le(table, i + 12, 4) == DEBUG_TYPE_CODEVIEW && data_size >= 24 &&
            fits(reader.size, data_at, data_size) &&
            read_exact(reader, data_at, signature.data(), signature.size()) &&
            std::memcmp(signature.data(), "RSDS", 4) == 0) {
            masks.push_back({data_at + 4, 20, MaskField::pe_codeview_guid});
        }
    }
}

// The TimeDateStamp, 4 bytes in, of a directory of at least `least` bytes at `rva`.
void add_directory_stamp(const std::vector<unsigned char>& sections, std::uint64_t rva,
                         std::uint64_t least, std::uint64_t file_size, MaskField field,
                         std::vector<ByteMask>& masks) {
    std::uint64_t at = 0;
    if (file_offset_of(sections, rva, least, file_size, at)) {
        masks.push_back({at + 4, 4, field});
    }
}

void add_pe_fields(Reader& reader, const std::vector<unsigned char>& header,
                   std::vector<ByteMask>& masks) {
    if (header.size() < 0x40) {
        return;
    }
    std::uint64_t pe_at = le(header, 0x3C, 4);
    // The signature, the COFF header and the optional header's fields up to its 16 data
    // directories of the larger (PE32+) layout.
    std::vector<unsigned char> pe = read_block(reader, pe_at, 24);
    if (pe.empty() || std::memcmp(pe.data(), "PE\0\0", 4) != 0) {
        return;
    }
    std::uint64_t section_count = le(pe, 6, 2);
    std::uint64_t optional_size = le(pe, 20, 2);
    std::uint64_t optional_at = pe_at + 24;
    std::uint64_t sections_at = optional_at + optional_size;
    if (section_count > MOST_SECTIONS ||
        !fits(reader.size, sections_at, section_count * PE_SECTION_SIZE)) {
        return;
    }
    std::vector<unsigned char> optional = read_block(reader, optional_at, optional_size);
    std::vector<unsigned char> sections =
        read_block(reader, sections_at, section_count * PE_SECTION_SIZE);
    // 68 bytes reach to the end of the checksum at 64. `sections` may be empty only when the
    // header counts none.
    if (optional.size() < 68 || (section_count > 0 && sections.empty())) {
        return;
    }
    std::uint64_t magic = le(optional, 0, 2);
    if (magic != 0x10B && magic != 0x20B) {
        return;
    }
    // From here on, masks stay even if the directories turn out to be missing or unusable.
    masks.push_back({pe_at + 8, 4, MaskField::pe_timestamp});
    masks.push_back({optional_at + 64, 4, MaskField::pe_checksum});
    std::size_t directories_at = magic == 0x20B ? 112 : 96;
    if (optional.size() < directories_at) {
        return;
    }
    std::uint64_t directory_count = le(optional, directories_at - 4, 4);
    // False for a directory past the stated count, past the bytes read, or empty. `rva` and `size`
    // may then hold old values, so they are used only after true.
    auto directory = [&](std::uint64_t index, std::uint64_t& rva, std::uint64_t& size) {
        std::size_t at = directories_at + static_cast<std::size_t>(index) * 8;
        if (index >= directory_count || at + 8 > optional.size()) {
            return false;
        }
        rva = le(optional, at, 4);
        size = le(optional, at + 4, 4);
        return rva != 0 && size != 0;
    };
    std::uint64_t rva = 0;
    std::uint64_t size = 0;
    if (directory(DEBUG_DIRECTORY, rva, size)) {
        add_debug_fields(reader, sections, rva, size, masks);
    }
    if (directory(EXPORT_DIRECTORY, rva, size)) {
        add_directory_stamp(sections, rva, 40, reader.size, MaskField::pe_export_timestamp, masks);
    }
    if (directory(RESOURCE_DIRECTORY, rva, size)) {
        add_directory_stamp(sections, rva, 16, reader.size, MaskField::pe_resource_timestamp,
                            masks);
    }
}

bool mask_before(const ByteMask& a, const ByteMask& b) {
    return std::tie(a.offset, a.length, a.field) < std::tie(b.offset, b.length, b.field);
}

// Duplicates can arise when two debug entries point to one CodeView record.
bool same_mask(const ByteMask& a, const ByteMask& b) {
    return a.offset == b.offset && a.length == b.length && a.field == b.field;
}

}  // namespace

std::vector<ByteMask> stamp_fields(FileHandle file, std::int64_t size) {
    std::vector<ByteMask> masks;
    if (size < 0) {
        return masks;
    }
    Reader reader{file, static_cast<std::uint64_t>(size), STAMP_READ_LIMIT};
    std::vector<unsigned char> header =
        read_block(reader, 0, std::min<std::uint64_t>(reader.size, 64));
    // The third byte, 8, is deflate. The time is bytes 4 to 7; members after the first are not
    // looked for.
    if (header.size() >= 10 && header[0] == 0x1F && header[1] == 0x8B && header[2] == 8) {
        masks.push_back({4, 4, MaskField::gzip_mtime});
    } else if (header.size() >= 4 && std::memcmp(header.data(), ELF_MAGIC, 4) == 0) {
        add_elf_fields(reader, header, masks);
    } else if (header.size() >= 2 && header[0] == 'M' && header[1] == 'Z') {
        add_pe_fields(reader, header, masks);
    }
    // std::unique drops only neighbours that are equal, so the sort must come first.
    std::sort(masks.begin(), masks.end(), mask_before);
    masks.erase(std::unique(masks.begin(), masks.end(), same_mask), masks.end());
    return masks;
}

std::vector<ByteMask> common_stamps(const std::vector<ByteMask>& changed,
                                    const std::vector<ByteMask>& original) {
    // Copies, so the caller's lists keep their order while both sides get the sorting
    // std::set_intersection needs. A mask with length 20 on one side and 16 on the other is left
    // out.
    std::vector<ByteMask> sorted[2] = {changed, original};
    for (std::vector<ByteMask>& side : sorted) {
        std::sort(side.begin(), side.end(), mask_before);
    }
    std::vector<ByteMask> common;
    std::set_intersection(sorted[0].begin(), sorted[0].end(), sorted[1].begin(), sorted[1].end(),
                          std::back_inserter(common), mask_before);
    return common;
}
