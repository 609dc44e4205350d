/*
 * Puts byte strings into temporary files, runs the comparison loop on them and hands back its
 * output as text to compare. run_engine turns each side into an input through file_holding, and
 * run_inputs lends the loop a region buffer and a Capture. The Capture's two files are then read
 * back by name while still open for writing, so standard output has to be flushed first, and they
 * go when the Capture is destroyed.
 */
#include "harness.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string utf8_name(const fs::path& path) {
    // u8string() yields char8_t, a type of its own in C++20, so the bytes are copied one by one
    // into a plain string.
    std::u8string name = path.u8string();
    return {name.begin(), name.end()};
}

// A name no other test, in this process or another, is using.
fs::path fresh_temporary_name() {
    // The counter separates names within a process, atomically across threads; the random number,
    // drawn once per process, separates processes.
    static std::atomic<unsigned> counter{0};
    static const unsigned run = std::random_device{}();
    return fs::temp_directory_path() /
           ("vextal-test-" + std::to_string(run) + "-" + std::to_string(counter++));
}

std::string read_back(const fs::path& path) {
    // Binary, so that line ends arrive untouched for the check that follows.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string lines_as_the_tool_wrote_them(const std::string& written) {
    if (LINE_END == "\n") {
        return written;
    }
    std::string text;
    for (std::size_t at = 0; at < written.size();) {
        std::size_t end = written.find(LINE_END, at);
        std::size_t stop = end == std::string::npos ? written.size() : end;
        // With "\r\n" as the line end, "a\r\nb" gives "a\nb", while "a\nb\r\n" throws: its bare
        // "\n" at 1 comes before the line end at 3. A last line without an end is kept as it is.
        if (written.find('\n', at) < stop) {
            throw std::runtime_error("a line ended without the platform's line end: " + written);
        }
        text.append(written, at, stop - at);
        if (end == std::string::npos) {
            break;
        }
        text += '\n';
        at = end + LINE_END.size();
    }
    return text;
}

}  // namespace

FileHandle file_holding(const Bytes& bytes) {
    fs::path path = fresh_temporary_name();
    {
        // The inner scope closes the stream, writing out what it buffers, before the file is
        // opened for reading.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write a temporary file");
        }
    }
    FileHandle file = open_for_reading(utf8_name(path).c_str());
    std::error_code ignored;
    fs::remove(path, ignored);
    if (file == NO_FILE) {
        throw std::runtime_error("cannot open a temporary file");
    }
    return file;
}

Capture::Capture() {
    paths[0] = fresh_temporary_name();
    paths[1] = fresh_temporary_name();
    out.file = open_for_writing(utf8_name(paths[0]).c_str());
    out.error_file = open_for_writing(utf8_name(paths[1]).c_str());
    if (out.file == NO_FILE || out.error_file == NO_FILE) {
        throw std::runtime_error("cannot make a temporary file");
    }
}

Capture::~Capture() {
    // Closed before removal, since Windows may refuse to remove an open file.
    close_file(out.file);
    close_file(out.error_file);
    std::error_code ignored;
    fs::remove(paths[0], ignored);
    fs::remove(paths[1], ignored);
}

std::unique_ptr<Capture> capture_output() { return std::make_unique<Capture>(); }

std::string written_output(Capture& capture) {
    flush_output(capture.out);
    return lines_as_the_tool_wrote_them(read_back(capture.paths[0]));
}

std::string written_errors(Capture& capture) {
    return lines_as_the_tool_wrote_them(read_back(capture.paths[1]));
}

EngineRun run_inputs(InputStream (&inputs)[2], const RunSettings& settings,
                     const char* const (&names)[2]) {
    std::size_t half = settings.diff_limit > 0 ? static_cast<std::size_t>(settings.diff_limit) : 0;
    // A limit of 3 gives 7 bytes; zero or a negative limit still gives one.
    std::vector<unsigned char> region_buffer(2 * half + 1);
    auto capture = capture_output();
    Pair pair{{names[CHANGED], names[ORIGINAL]}};
    int status = compare_inputs(settings, pair, inputs, region_buffer.data(), capture->out).status;
    // Braced initializers run left to right, so the flush in written_output comes before the
    // errors are read.
    return {written_output(*capture), status, written_errors(*capture)};
}

EngineRun run_engine(const Bytes& changed, const Bytes& original, const RunSettings& settings,
                     std::size_t changed_block, std::size_t original_block) {
    InputStream inputs[2] = {make_input(file_holding(changed), changed_block),
                             make_input(file_holding(original), original_block)};
    const char* const names[2] = {"changed", "original"};
    EngineRun run = run_inputs(inputs, settings, names);
    // run_inputs leaves the inputs open, so their maker releases them.
    release_input(inputs[CHANGED]);
    release_input(inputs[ORIGINAL]);
    return run;
}
