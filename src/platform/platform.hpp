// What the tool needs from the system, behind one header: opening and reading files,
// writing the two standard streams, and the program's start. Each platform has its own
// source file; nothing else in the tool asks which platform it is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

/// An open file: a descriptor on POSIX systems, a handle on Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle NO_FILE = -1;

/// How a line ends on standard output and standard error: "\n", or "\r\n" on Windows.
/// The tool writes "\n"; write_text turns it into this.
extern const std::string_view LINE_END;

/// Opens `name`, given in UTF-8, for reading its bytes as they are, and tells the system
/// it will be read front to back. Returns NO_FILE if it cannot be opened or names a
/// directory (whose reads could only fail).
FileHandle open_for_reading(const char* name);

/// Creates or empties `name` for writing. The tool itself writes no files; its tests
/// capture what it writes this way.
FileHandle open_for_writing(const char* name);

/// Reads up to `n` bytes into `into`. Returns the number read, 0 at the end of the file,
/// or -1 if the read failed. An interrupted read is tried again.
std::int64_t read_some(FileHandle file, unsigned char* into, std::size_t n);

void close_file(FileHandle file);

/// Standard output or standard error as the process was given them (NO_FILE, or a handle
/// whose writes fail, when it was started without one).
FileHandle standard_output_file();
FileHandle standard_error_file();

/// Writes all of `text`, each "\n" as LINE_END. Returns false if a write failed or took
/// nothing.
bool write_text(FileHandle file, const char* text, std::size_t size);

/// The tool's entry (main.cpp), called by the platform's start with the arguments in UTF-8.
int vextal_main(int argc, const char* const* argv);
