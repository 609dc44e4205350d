// The stamped fields found in a file's headers: ELF, PE/COFF and gzip headers built here
// byte by byte, the same with their tables damaged, and real builds by the compilers on
// the machine, where every byte two builds differ in must lie inside a field both hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.hpp"
#include "masks/stamps.hpp"
#include "model.hpp"
#include "patch/crc32.hpp"
#include "platform/platform.hpp"

// Found by argument-dependent lookup, so in the record's own (global) namespace.
static void PrintTo(const ByteMask& mask, std::ostream* out) {
    *out << "{0x" << std::hex << mask.offset << std::dec << ", " << mask.length << ", "
         << mask_field_name(mask.field) << "}";
}

// EXPECT_EQ on two vectors compares their elements inside the standard library, which finds this
// operator through the type's namespace; inside the unnamed namespace below it would not be found.
// The field counts too, so the right bytes under the wrong name are a mismatch.
static bool operator==(const ByteMask& a, const ByteMask& b) {
    return a.offset == b.offset && a.length == b.length && a.field == b.field;
}

namespace {

// Writes integers into an image in one byte order, growing it as needed.
struct Image {
    Bytes bytes;
    // The PE images leave this as it is, since that format is little-endian; elf_image sets it
    // from the shape.
    bool big_endian = false;
};

// Grows the image with zero bytes but never shrinks it, so parts can be written in any order and
// gaps read as 0. Bits of the value above the width are dropped.
void put(Image& image, std::size_t at, std::uint64_t value, int width) {
    if (image.bytes.size() < at + static_cast<std::size_t>(width)) {
        image.bytes.resize(at + static_cast<std::size_t>(width));
    }
    for (int i = 0; i < width; ++i) {
        // The 2-byte value 0x0102 is stored as 02 01 in little-endian order, with shifts 0 and 8,
        // and as 01 02 in big-endian order, with shifts 8 and 0.
        int shift = 8 * (image.big_endian ? width - 1 - i : i);
        image.bytes[at + static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(value >> static_cast<unsigned>(shift));
    }
}

// Neither a length nor a closing NUL is added. Text holding NULs has to come as a std::string
// built with an explicit size, because a plain literal would end at its first NUL.
void put_text(Image& image, std::size_t at, const std::string& text) {
    if (image.bytes.size() < at + text.size()) {
        image.bytes.resize(at + text.size());
    }
    std::copy(text.begin(), text.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<ByteMask> stamps_of(const Bytes& bytes) {
    FileHandle file = file_holding(bytes);
    std::vector<ByteMask> masks = stamp_fields(file, static_cast<std::int64_t>(bytes.size()));
    // Checked here so that each test going through this helper also proves that looking for stamps
    // does not disturb a later read of the file.
    EXPECT_EQ(file_position(file), 0) << "the file's position is left where it was";
    close_file(file);
    return masks;
}

// ---- ELF ----

// Where the ELF image below keeps its parts.
constexpr std::size_t ELF_NAMES_AT = 0x100;
constexpr std::size_t ELF_NOTES_AT = 0x140;
constexpr std::size_t ELF_LINK_AT = 0x1A0;
// The table lies behind all the contents, which end at 0x1B0, so a test can cut the file inside
// the table and leave names, notes and link whole.
constexpr std::size_t ELF_TABLE_AT = 0x200;
// Offsets into the section name table: "", ".shstrtab", ".note.gnu.build-id",
// ".gnu_debuglink".
const std::string ELF_NAMES = std::string("\0.shstrtab\0.note.gnu.build-id\0.gnu_debuglink\0", 45);
// These count bytes in ELF_NAMES. The NUL at 0 puts .shstrtab at 1, its 9 letters and NUL put the
// next name at 11, and the 18 letters and NUL of that one put the last at 30. The table ends at
// 45.
constexpr std::uint64_t NAME_SHSTRTAB = 1;
constexpr std::uint64_t NAME_BUILD_ID = 11;
constexpr std::uint64_t NAME_DEBUGLINK = 30;
// A note of another owner ("XYZW", padded to 8, with 3 bytes padded to 4) before the
// build ID's, whose 20 bytes start 24 + 16 bytes into the section.
constexpr std::size_t ELF_BUILD_ID_AT = ELF_NOTES_AT + 24 + 16;
// The first note takes 12 bytes of header, 8 of name and 4 of descriptor; the second takes 12, 4
// and 20. The section is 60 bytes, with nothing after the build ID.
constexpr std::size_t ELF_NOTES_SIZE = 24 + 36;
// "prog.debug" and its NUL, padded to 12 bytes, then the CRC.
constexpr std::size_t ELF_CRC_AT = ELF_LINK_AT + 12;

struct ElfShape {
    bool wide;
    bool big_endian;
};

std::size_t elf_entry_size(const ElfShape& shape) { return shape.wide ? 64 : 40; }

// Section `index`'s header: its name, type, offset and size.
void put_section(Image& image, const ElfShape& shape, std::size_t index, std::uint64_t name,
                 std::uint64_t type, std::uint64_t offset, std::uint64_t size) {
    std::size_t at = ELF_TABLE_AT + index * elf_entry_size(shape);
    // Name and type have the same place and width in both classes; from the next field on the
    // layouts part, hence the two branches.
    put(image, at, name, 4);
    put(image, at + 4, type, 4);
    if (shape.wide) {
        put(image, at + 24, offset, 8);
        put(image, at + 32, size, 8);
        put(image, at + 48, 4, 8);  // alignment
    } else {
        put(image, at + 16, offset, 4);
        put(image, at + 20, size, 4);
        put(image, at + 32, 4, 4);
    }
}

// An ELF file with a name table, a build-id note section and a debug link, as a linker
// lays them out: header, contents, then the section header table.
Image elf_image(const ElfShape& shape) {
    Image image;
    image.big_endian = shape.big_endian;
    // The literal is split because E is a hexadecimal digit, and \x7FELF would be read as one
    // escape that is too large for a char.
    put_text(image, 0,
             "\x7F"
             "ELF");
    put(image, 4, shape.wide ? 2 : 1, 1);
    put(image, 5, shape.big_endian ? 2 : 1, 1);
    put(image, 6, 1, 1);
    put(image, 0x10, 2, 2);  // an executable
    if (shape.wide) {
        // In both branches the values are the section table's offset, its entry size, the count of
        // 4 sections and index 1 for the name table. Only the places and the offset's width
        // differ.
        put(image, 0x28, ELF_TABLE_AT, 8);
        put(image, 0x3A, elf_entry_size(shape), 2);
        put(image, 0x3C, 4, 2);
        put(image, 0x3E, 1, 2);
    } else {
        put(image, 0x20, ELF_TABLE_AT, 4);
        put(image, 0x2E, elf_entry_size(shape), 2);
        put(image, 0x30, 4, 2);
        put(image, 0x32, 1, 2);
    }
    put_text(image, ELF_NAMES_AT, ELF_NAMES);
    // Sizes are stored without padding: 5 for XYZW and its NUL, which take up 8 bytes, and 3 for a
    // descriptor that takes up 4. A reader that skips the padding rule lands in the wrong place
    // for the second note.
    put(image, ELF_NOTES_AT, 5, 4);
    put(image, ELF_NOTES_AT + 4, 3, 4);
    // The type is the same number as the build ID's below, so only the owner's name tells the two
    // notes apart.
    put(image, ELF_NOTES_AT + 8, 3, 4);
    put_text(image, ELF_NOTES_AT + 12, std::string("XYZW\0\0\0\0abc\0", 12));
    put(image, ELF_NOTES_AT + 24, 4, 4);
    put(image, ELF_NOTES_AT + 28, 20, 4);
    put(image, ELF_NOTES_AT + 32, 3, 4);  // NT_GNU_BUILD_ID
    put_text(image, ELF_NOTES_AT + 36, std::string("GNU\0", 4));
    put_text(image, ELF_BUILD_ID_AT, std::string(20, '\xAB'));
    put_text(image, ELF_LINK_AT, std::string("prog.debug\0\0", 12));
    put(image, ELF_CRC_AT, 0x12345678, 4);
    put_section(image, shape, 0, 0, 0, 0, 0);
    put_section(image, shape, 1, NAME_SHSTRTAB, 3, ELF_NAMES_AT, ELF_NAMES.size());
    put_section(image, shape, 2, NAME_BUILD_ID, 7, ELF_NOTES_AT, ELF_NOTES_SIZE);
    put_section(image, shape, 3, NAME_DEBUGLINK, 1, ELF_LINK_AT, 16);
    // put_section stops short of an entry's last field, so this adds the zero bytes that complete
    // the fourth header. Without them the table would run past the end of the file.
    image.bytes.resize(ELF_TABLE_AT + 4 * elf_entry_size(shape));
    return image;
}

// EXPECT_EQ on vectors is strict about order, so the fields are listed by rising offset. The
// damage tests also pick entries by index.
const std::vector<ByteMask> ELF_STAMPS = {{ELF_BUILD_ID_AT, 20, MaskField::build_id},
                                          {ELF_CRC_AT, 4, MaskField::debuglink_crc}};

TEST(StampFields, FindsTheBuildIdAndTheDebugLinkInEveryElfLayout) {
    // One expected list serves all four shapes, because the contents stay at fixed offsets and
    // only the headers change in width and byte order.
    const ElfShape shapes[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const ElfShape& shape : shapes) {
        SCOPED_TRACE(std::string(shape.wide ? "ELF64" : "ELF32") +
                     (shape.big_endian ? " big-endian" : " little-endian"));
        EXPECT_EQ(stamps_of(elf_image(shape).bytes), ELF_STAMPS);
    }
}

// Offsets in the ELF64 little-endian image of the header's fields.
constexpr std::size_t E_SHOFF = 0x28;
constexpr std::size_t E_SHNUM = 0x3C;
constexpr std::size_t E_SHSTRNDX = 0x3E;
constexpr std::size_t E_SHENTSIZE = 0x3A;
// ... and of the name table's, the note section's and the debug link's section headers.
constexpr std::size_t NAMES_SECTION = ELF_TABLE_AT + 64;
// Section headers are 64 bytes in this class, so index 2 starts 128 bytes into the table.
constexpr std::size_t NOTES_SECTION = ELF_TABLE_AT + 128;
constexpr std::size_t LINK_SECTION = ELF_TABLE_AT + 192;

struct Damage {
    const char* what;
    std::size_t at;  // where a value is written, or the size the file is cut to
    std::uint64_t value;
    // A width of 0 also makes `value` meaningless, which is why the rows that cut the file give 0
    // for both.
    int width;  // 0: the file is cut to `at` bytes
    std::vector<ByteMask> expected;
};

// The image is taken by value, so one row's damage cannot leak into the next. The value is written
// in the image's own byte order.
std::vector<ByteMask> damaged_stamps(Image image, const Damage& damage) {
    if (damage.width == 0) {
        image.bytes.resize(damage.at);
    } else {
        put(image, damage.at, damage.value, damage.width);
    }
    return stamps_of(image.bytes);
}

TEST(StampFields, FindsNothingWhereAnElfHeaderDoesNotHoldTogether) {
    const std::vector<ByteMask> only_crc = {ELF_STAMPS[1]};
    const std::vector<ByteMask> only_build_id = {ELF_STAMPS[0]};
    // Damage to the file header or name table as a whole loses everything, while damage to one
    // section loses only its own stamp. A name table cut to 40 bytes still holds the build-id
    // name, which ends at 29, but not the debug link's, which runs from 30 to 44. A descriptor
    // size of 21 is one too many, as 40 + 21 passes the section's 60. An offset of UINT64_MAX - 8
    // plus 256 bytes of table wraps to 247, so a plain sum would look valid.
    const Damage damages[] = {
        {"section table past the end", E_SHOFF, 0x10000, 8, {}},
        {"section table's offset wraps around", E_SHOFF, UINT64_MAX - 8, 8, {}},
        {"section count past the file", E_SHNUM, 0xFEFF, 2, {}},
        {"no section count, nor one in section 0", E_SHNUM, 0, 2, {}},
        {"section entries too small", E_SHENTSIZE, 16, 2, {}},
        {"name table's index out of range", E_SHSTRNDX, 4, 2, {}},
        {"name table past the end", NAMES_SECTION + 24, 0x7FFFFFFFFFFFFFF0, 8, {}},
        {"name table's size huge", NAMES_SECTION + 32, UINT64_MAX, 8, {}},
        {"names out of range", NOTES_SECTION, 45, 4, only_crc},
        {"name cut by the table's end", NAMES_SECTION + 32, 40, 8, only_build_id},
        {"note section past the end", NOTES_SECTION + 24, 0x100000, 8, only_crc},
        {"note section's size huge", NOTES_SECTION + 32, 0xFFFFFFFF0, 8, only_crc},
        {"note's descriptor past the section", ELF_NOTES_AT + 28, 21, 4, only_crc},
        {"note's descriptor size huge", ELF_NOTES_AT + 28, 0xFFFFFFFF, 4, only_crc},
        {"first note's name size huge", ELF_NOTES_AT, 0xFFFFFFFC, 4, only_crc},
        {"build-id note truncated", NOTES_SECTION + 32, ELF_NOTES_SIZE - 4, 8, only_crc},
        {"debug link without its NUL", LINK_SECTION + 32, 10, 8, only_build_id},
        {"debug link without room for its CRC", LINK_SECTION + 32, 14, 8, only_build_id},
        {"file cut inside the section table", ELF_TABLE_AT + 100, 0, 0, {}},
        {"file cut inside the header", 40, 0, 0, {}},
        {"no such class", 4, 3, 1, {}},
        {"no such byte order", 5, 0, 1, {}},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        EXPECT_EQ(damaged_stamps(elf_image({true, false}), damage), damage.expected);
    }
}

TEST(StampFields, ReadsTheSectionCountAndNameIndexOfSectionZeroPastTheirFields) {
    // With 0 in e_shnum and 0xFFFF in e_shstrndx, section 0 holds the count in its size
    // and the name table's index in its link.
    Image image = elf_image({true, false});
    put(image, E_SHNUM, 0, 2);
    put(image, E_SHSTRNDX, 0xFFFF, 2);
    // The count of 4 and the index 1 are those the file header held before, now in section 0's
    // size and link fields, so the stamps expected are unchanged.
    put(image, ELF_TABLE_AT + 32, 4, 8);
    put(image, ELF_TABLE_AT + 40, 1, 4);
    EXPECT_EQ(stamps_of(image.bytes), ELF_STAMPS);
}

// ---- PE/COFF ----

constexpr std::size_t PE_AT = 0x80;
// The 4 bytes of the PE signature and the 20 of the COFF header come first.
constexpr std::size_t OPTIONAL_AT = PE_AT + 24;
constexpr std::size_t RDATA_AT = 0x400;  // .rdata: address 0x1000, 0x200 bytes
constexpr std::size_t RSRC_AT = 0x600;   // .rsrc: address 0x2000, 0x200 bytes
// Addresses and file offsets differ on purpose. The debug directory has address 0x1100, which is
// 0x100 into .rdata and so lies at 0x400 + 0x100 = 0x500 in the file.
constexpr std::size_t DEBUG_AT = RDATA_AT + 0x100;
constexpr std::size_t CODEVIEW_AT = RDATA_AT + 0x180;

// Both sizes leave room for 16 directories of 8 bytes: 112 + 128 = 240 and 96 + 128 = 224.
std::size_t optional_size(bool wide) { return wide ? 240 : 224; }
std::size_t directories_at(bool wide) { return OPTIONAL_AT + (wide ? 112 : 96); }
// The section table starts where the optional header ends, so the size written into the COFF
// header has to match this sum.
std::size_t pe_sections_at(bool wide) { return OPTIONAL_AT + optional_size(wide); }

// A PE32 or PE32+ image with two sections: .rdata, holding the export directory at its
// start and a debug directory of a CodeView and a second entry, and .rsrc, the resources.
Image pe_image(bool wide) {
    Image image;
    put_text(image, 0, "MZ");
    put(image, 0x3C, PE_AT, 4);
    put_text(image, PE_AT, std::string("PE\0\0", 4));
    put(image, PE_AT + 4, wide ? 0x8664 : 0x14C, 2);
    put(image, PE_AT + 6, 2, 2);
    put(image, PE_AT + 8, 0x5F5E1000, 4);
    put(image, PE_AT + 20, optional_size(wide), 2);
    put(image, OPTIONAL_AT, wide ? 0x20B : 0x10B, 2);
    put(image, OPTIONAL_AT + 64, 0x1DD2D, 4);
    // The number of directories sits in the 4 bytes just before the first one. Setting it to 0
    // hides them all, which one of the damage rows does.
    put(image, directories_at(wide) - 4, 16, 4);
    put(image, directories_at(wide) + 0 * 8, 0x1000, 4);  // exports
    put(image, directories_at(wide) + 0 * 8 + 4, 40, 4);
    put(image, directories_at(wide) + 2 * 8, 0x2000, 4);  // resources
    put(image, directories_at(wide) + 2 * 8 + 4, 16, 4);
    put(image, directories_at(wide) + 6 * 8, 0x1100, 4);  // debug
    // The size is in bytes and covers two entries of 28 bytes each.
    put(image, directories_at(wide) + 6 * 8 + 4, 2 * 28, 4);
    const struct {
        const char* name;
        std::uint64_t address;
        std::size_t at;
    } sections[] = {{".rdata", 0x1000, RDATA_AT}, {".rsrc", 0x2000, RSRC_AT}};
    std::size_t header_at = pe_sections_at(wide);
    for (const auto& section : sections) {
        put_text(image, header_at, section.name);
        // The four values are the size in memory, the address, the size in the file and the offset
        // in the file. A directory's address is turned into a file offset through the second and
        // the last.
        put(image, header_at + 8, 0x200, 4);
        put(image, header_at + 12, section.address, 4);
        put(image, header_at + 16, 0x200, 4);
        put(image, header_at + 20, section.at, 4);
        header_at += 40;
    }
    put(image, RDATA_AT + 4, 0x11111111, 4);
    put(image, DEBUG_AT + 4, 0x22222222, 4);
    put(image, DEBUG_AT + 12, 2, 4);  // CodeView
    // The data is 4 bytes of RSDS, 16 of GUID and 4 of age, 24 in all, and then a.pdb with its
    // NUL.
    put(image, DEBUG_AT + 16, 24 + 6, 4);
    put(image, DEBUG_AT + 20, 0x1180, 4);
    put(image, DEBUG_AT + 24, CODEVIEW_AT, 4);
    put(image, DEBUG_AT + 28 + 4, 0x33333333, 4);
    // This entry has neither size nor pointer, yet its time stamp is expected in PE_STAMPS like
    // the first one's.
    put(image, DEBUG_AT + 28 + 12, 16, 4);  // a reproducibility entry, with no data
    put_text(image, CODEVIEW_AT, "RSDS");
    put_text(image, CODEVIEW_AT + 4, std::string(16, '\x5A'));
    put(image, CODEVIEW_AT + 20, 1, 4);
    put_text(image, CODEVIEW_AT + 24, std::string("a.pdb\0", 6));
    put(image, RSRC_AT + 4, 0x44444444, 4);
    image.bytes.resize(RSRC_AT + 0x200);
    return image;
}

// The order is by rising file offset, and the tests below take entries out by index, so a new
// stamp placed in the middle shifts them. The CodeView field is 20 bytes because it covers the age
// along with the GUID.
const std::vector<ByteMask> PE_STAMPS = {
    {PE_AT + 8, 4, MaskField::pe_timestamp},
    {OPTIONAL_AT + 64, 4, MaskField::pe_checksum},
    {RDATA_AT + 4, 4, MaskField::pe_export_timestamp},
    {DEBUG_AT + 4, 4, MaskField::pe_debug_timestamp},
    {DEBUG_AT + 28 + 4, 4, MaskField::pe_debug_timestamp},
    {CODEVIEW_AT + 4, 20, MaskField::pe_codeview_guid},
    {RSRC_AT + 4, 4, MaskField::pe_resource_timestamp},
};

TEST(StampFields, FindsTheStampsOfPe32AndPe32Plus) {
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "PE32+" : "PE32");
        EXPECT_EQ(stamps_of(pe_image(wide).bytes), PE_STAMPS);
    }
}

TEST(StampFields, FindsNothingWhereAPeHeaderDoesNotHoldTogether) {
    const std::size_t directories = directories_at(true);
    const std::vector<ByteMask> headers_only = {PE_STAMPS[0], PE_STAMPS[1]};
    // CodeView data is reached through the debug directory, so losing the directory costs both
    // debug time stamps and the GUID. Exports and resources stay.
    std::vector<ByteMask> without_debug = {PE_STAMPS[0], PE_STAMPS[1], PE_STAMPS[2], PE_STAMPS[6]};
    std::vector<ByteMask> without_codeview = PE_STAMPS;
    // Index 5 is the CodeView entry. The time stamps of the debug entries remain, since they do
    // not depend on the data an entry points to.
    without_codeview.erase(without_codeview.begin() + 5);
    // A debug directory at 0x11F0 needs 56 bytes and would end at 0x1228, past .rdata's end at
    // 0x1200. A CodeView size of 23 is one short of the fixed 24, and an optional header of 60
    // bytes ends before the check sum at 64. With .rdata's raw data out of the file only the
    // stamps in the headers and in .rsrc are left.
    const Damage damages[] = {
        {"e_lfanew past the end", 0x3C, 0x10000, 4, {}},
        {"e_lfanew near the end", 0x3C, RSRC_AT + 0x200 - 10, 4, {}},
        {"no PE signature", PE_AT + 1, 'X', 1, {}},
        {"section count huge", PE_AT + 6, 0xFFFF, 2, {}},
        {"section table past the end", PE_AT + 20, 0xFFFF, 2, {}},
        {"optional header too short for its check sum", PE_AT + 20, 60, 2, {}},
        {"no such optional header", OPTIONAL_AT, 0x107, 2, {}},
        {"file cut inside the section table", pe_sections_at(true) + 50, 0, 0, {}},
        {"no data directories", directories - 4, 0, 4, headers_only},
        {"debug directory's size huge", directories + 6 * 8 + 4, 0xFFFFFFFF, 4, without_debug},
        {"debug directory outside every section", directories + 6 * 8, 0x9000, 4, without_debug},
        {"debug directory across its section's end", directories + 6 * 8, 0x11F0, 4, without_debug},
        {"CodeView data past the end", DEBUG_AT + 24, 0xFFFFFFF0, 4, without_codeview},
        {"CodeView data too short", DEBUG_AT + 16, 23, 4, without_codeview},
        {"CodeView of another kind", CODEVIEW_AT, 'N', 1, without_codeview},
        {"section's raw data past the end",
         pe_sections_at(true) + 20,
         0xFFFFFF00,
         4,
         {PE_STAMPS[0], PE_STAMPS[1], PE_STAMPS[6]}},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        EXPECT_EQ(damaged_stamps(pe_image(true), damage), damage.expected);
    }
}

// ---- gzip and the rest ----

TEST(StampFields, FindsTheMtimeOfAGzipMemberAndNothingInOtherFiles) {
    // The time is the 4 bytes at offset 4. The fixed header is 10 bytes long, so the 9-byte copy
    // below is one short.
    const Bytes gzip = {0x1F, 0x8B, 8, 0, 0x78, 0x56, 0x34, 0x12, 0, 3, 3, 0};
    EXPECT_EQ(stamps_of(gzip), (std::vector<ByteMask>{{4, 4, MaskField::gzip_mtime}}));
    // The last two cases open like a known format and end before any field that could be followed.
    const Bytes cases[] = {
        Bytes(gzip.begin(), gzip.begin() + 9),    // a header cut short
        {0x1F, 0x8B, 9, 0, 1, 2, 3, 4, 0, 3, 0},  // not deflate
        {},
        Bytes(1000, 'M'),
        {'M', 'Z'},
        {0x7F, 'E', 'L', 'F', 2, 1},
    };
    for (const Bytes& bytes : cases) {
        EXPECT_TRUE(stamps_of(bytes).empty()) << bytes.size() << " bytes";
    }
}

TEST(StampFields, FindsNothingInAFileOfUnknownSize) {
    Bytes bytes = elf_image({true, false}).bytes;
    FileHandle file = file_holding(bytes);
    // The image holds valid stamps, so an empty result here comes from the size alone.
    EXPECT_TRUE(stamp_fields(file, -1).empty());
    // A size smaller than the file's holds the tables to it.
    EXPECT_TRUE(stamp_fields(file, ELF_TABLE_AT).empty());
    close_file(file);
}

TEST(CommonStamps, KeepsTheFieldsBothFilesHoldAlike) {
    // This list is deliberately out of order. The check sums agree on offset but not on length,
    // and the entries at 0x600 agree on place but not on field, so neither pair is common.
    const std::vector<ByteMask> changed = {{0x500, 4, MaskField::pe_debug_timestamp},
                                           {0x88, 4, MaskField::pe_timestamp},
                                           {0xD8, 4, MaskField::pe_checksum},
                                           {0x600, 20, MaskField::pe_codeview_guid}};
    const std::vector<ByteMask> original = {{0x88, 4, MaskField::pe_timestamp},
                                            {0x500, 4, MaskField::pe_debug_timestamp},
                                            {0xD8, 8, MaskField::pe_checksum},
                                            {0x600, 20, MaskField::pe_export_timestamp}};
    const std::vector<ByteMask> both = {{0x88, 4, MaskField::pe_timestamp},
                                        {0x500, 4, MaskField::pe_debug_timestamp}};
    EXPECT_EQ(common_stamps(changed, original), both);
    // Swapping the arguments gives the same list in the same order, by offset, whichever file
    // comes first.
    EXPECT_EQ(common_stamps(original, changed), both);
    EXPECT_TRUE(common_stamps(changed, {}).empty());
}

TEST(MaskFieldName, NamesEachFieldAsJsonPrintsIt) {
    // The list is kept by hand: a new MaskField value goes unchecked until it is added here.
    const std::pair<MaskField, const char*> names[] = {
        {MaskField::range, "range"},
        {MaskField::build_id, "build-id"},
        {MaskField::debuglink_crc, "debuglink-crc"},
        {MaskField::pe_timestamp, "pe-timestamp"},
        {MaskField::pe_checksum, "pe-checksum"},
        {MaskField::pe_debug_timestamp, "pe-debug-timestamp"},
        {MaskField::pe_codeview_guid, "pe-codeview-guid"},
        {MaskField::pe_export_timestamp, "pe-export-timestamp"},
        {MaskField::pe_resource_timestamp, "pe-resource-timestamp"},
        {MaskField::gzip_mtime, "gzip-mtime"},
    };
    for (const auto& [field, name] : names) {
        EXPECT_EQ(mask_field_name(field), name);
    }
}

// ---- real builds ----

bool have_tool(const char* name) {
    // The shell's `command -v` exits with 0 only when it finds the name, and its output is thrown
    // away.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Bytes are taken unformatted, so none is skipped as white space. A file that cannot be opened
// reads as empty, which is why the tests assert each build step before they read its result.
Bytes file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder with a one-line C program in it, removed with it.
struct BuildFolder {
    std::string path = make_private_directory();
    // The stream is a temporary that is closed at the end of the statement, so the source is
    // complete on disk before a command can use it.
    BuildFolder() { std::ofstream(path + "/one.c") << "int main(void) { return 0; }\n"; }
    ~BuildFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    // A copy would hold the same path, and whichever object went first would remove the folder
    // under the other.
    BuildFolder(const BuildFolder&) = delete;
    BuildFolder& operator=(const BuildFolder&) = delete;
    // Runs `command` in the folder with no SOURCE_DATE_EPOCH, which would fix the stamps.
    bool run(const std::string& command) const {
        // True means that the whole line ended with status 0. File names in a command are relative
        // to the folder.
        return std::system(
                   ("cd '" + path + "' && env -u SOURCE_DATE_EPOCH " + command + " >/dev/null 2>&1")
                       .c_str()) == 0;
    }
    Bytes bytes(const char* name) const { return file_bytes(path + "/" + name); }
};

// Whether every byte in which two builds differ lies inside a field both hold, and the
// fields they hold alike.
std::vector<ByteMask> check_differences_masked(const Bytes& changed, const Bytes& original) {
    // Different sizes are reported but do not stop the check; the loop below is bounded by the
    // shorter build.
    EXPECT_EQ(changed.size(), original.size());
    std::vector<ByteMask> common = common_stamps(stamps_of(changed), stamps_of(original));
    for (std::size_t i = 0; i < changed.size() && i < original.size(); ++i) {
        if (changed[i] == original[i]) {
            continue;
        }
        bool masked = false;
        for (const ByteMask& mask : common) {
            // A field covers offset up to but not including offset + length. One of 4 bytes at
            // 0x88 masks 0x88 to 0x8B.
            masked = masked || (i >= mask.offset && i < mask.offset + mask.length);
        }
        EXPECT_TRUE(masked) << "a difference at 0x" << std::hex << i << " outside the stamps";
    }
    return common;
}

// Returns the first field of the kind, or null if there is none. The pointer leads into the vector
// passed in, so it is good only until that vector changes.
const ByteMask* find_field(const std::vector<ByteMask>& masks, MaskField field) {
    for (const ByteMask& mask : masks) {
        if (mask.field == field) {
            return &mask;
        }
    }
    return nullptr;
}

TEST(RealBuilds, GccBuildIdsAndDebugLinksAreTheOnlyDifferences) {
    if (!have_tool("gcc") || !have_tool("objcopy")) {
        GTEST_SKIP() << "gcc or objcopy is not on this machine";
    }
    BuildFolder folder;
    // Two hexadecimal digits make a byte, so 40 digits are the 20 bytes expected below, each 0x11
    // in one build and 0x22 in the other.
    const std::string ids[2] = {std::string(40, '1'), std::string(40, '2')};
    for (int side : {0, 1}) {
        std::string name = "prog" + std::to_string(side);
        ASSERT_TRUE(folder.run("gcc -O1 -Wl,--build-id=0x" + ids[side] + " one.c -o " + name));
        // The same debug file's name in two folders, so that only its CRC differs.
        ASSERT_TRUE(folder.run(
            "mkdir -p d" + std::to_string(side) + " && objcopy " + "--only-keep-debug " + name +
            " d" + std::to_string(side) + "/prog.debug && objcopy --add-gnu-debuglink=d" +
            std::to_string(side) + "/prog.debug " + name + " " + name + ".linked"));
    }
    Bytes builds[2] = {folder.bytes("prog0"), folder.bytes("prog1")};
    std::vector<ByteMask> common = check_differences_masked(builds[0], builds[1]);
    const ByteMask* build_id = find_field(common, MaskField::build_id);
    ASSERT_NE(build_id, nullptr);
    EXPECT_EQ(build_id->length, 20U);
    // The first byte is checked in one build and the last in the other, so a field that is off by
    // a byte at either end is noticed.
    EXPECT_EQ(builds[0][build_id->offset], 0x11);
    EXPECT_EQ(builds[1][build_id->offset + 19], 0x22);
    std::printf("gcc's build ID: 20 bytes at 0x%llx\n",
                static_cast<unsigned long long>(build_id->offset));

    Bytes linked[2] = {folder.bytes("prog0.linked"), folder.bytes("prog1.linked")};
    // Assigning to `common` ends the use of build_id, which points into the old contents.
    common = check_differences_masked(linked[0], linked[1]);
    const ByteMask* crc = find_field(common, MaskField::debuglink_crc);
    ASSERT_NE(crc, nullptr);
    Bytes debug = folder.bytes("d0/prog.debug");
    // The CRC is worked out afresh from the first build's debug file, to show that the field found
    // really holds that value and not just bytes that differ.
    std::uint32_t want = crc32_update(0, debug.data(), debug.size());
    std::uint32_t found = 0;
    for (int i = 3; i >= 0; --i) {
        // Going from the last byte to the first reads the field as little-endian: 78 56 34 12
        // gives 0x12345678.
        found = (found << 8U) | linked[0][crc->offset + static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(found, want) << "the debug file's CRC";
    std::printf("objcopy's debug link CRC at 0x%llx\n",
                static_cast<unsigned long long>(crc->offset));
}

TEST(RealBuilds, MingwLinkTimesAndBuildIdsAreTheOnlyDifferences) {
    const char* compiler = "x86_64-w64-mingw32-gcc";
    if (!have_tool(compiler)) {
        GTEST_SKIP() << compiler << " is not on this machine";
    }
    BuildFolder folder;
    const std::string cc = std::string(compiler) + " -O1 one.c -o ";
    // The same source is linked with and without a time stamp, so the stamp and the check sum that
    // depends on it are what can differ.
    ASSERT_TRUE(folder.run(cc + "stamped.exe -Wl,--insert-timestamp"));
    ASSERT_TRUE(folder.run(cc + "unstamped.exe -Wl,--no-insert-timestamp"));
    ASSERT_TRUE(folder.run(cc + "id3.exe -Wl,--build-id=0x" + std::string(32, '3')));
    ASSERT_TRUE(folder.run(cc + "id4.exe -Wl,--build-id=0x" + std::string(32, '4')));

    Bytes stamped = folder.bytes("stamped.exe");
    std::vector<ByteMask> common = check_differences_masked(stamped, folder.bytes("unstamped.exe"));
    const ByteMask* timestamp = find_field(common, MaskField::pe_timestamp);
    const ByteMask* checksum = find_field(common, MaskField::pe_checksum);
    ASSERT_NE(timestamp, nullptr);
    ASSERT_NE(checksum, nullptr);
    std::uint32_t seconds = 0;
    for (int i = 3; i >= 0; --i) {
        seconds = (seconds << 8U) | stamped[timestamp->offset + static_cast<std::size_t>(i)];
    }
    // A day is allowed either way. A field at the wrong offset would hardly give a number that
    // close to the present.
    EXPECT_LT(std::llabs(static_cast<long long>(seconds) - std::time(nullptr)), 24 * 3600)
        << "the link time is now";
    std::printf("MinGW's COFF stamp at 0x%llx, check sum at 0x%llx\n",
                static_cast<unsigned long long>(timestamp->offset),
                static_cast<unsigned long long>(checksum->offset));

    Bytes id3 = folder.bytes("id3.exe");
    common = check_differences_masked(id3, folder.bytes("id4.exe"));
    const ByteMask* guid = find_field(common, MaskField::pe_codeview_guid);
    ASSERT_NE(guid, nullptr);
    EXPECT_EQ(guid->length, 20U);
    // The 32 digits fill the 16 bytes of the GUID, and bytes 0 and 15 are its ends; the 4 bytes
    // after them are the age. With one digit repeated, the byte order inside the GUID does not
    // matter.
    EXPECT_EQ(id3[guid->offset], 0x33);
    EXPECT_EQ(id3[guid->offset + 15], 0x33);
    std::printf("MinGW's CodeView GUID and age at 0x%llx\n",
                static_cast<unsigned long long>(guid->offset));
}

}  // namespace
