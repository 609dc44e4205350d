// Runs the tool's layers on bytes held in memory, through real files of the platform's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "model.hpp"
#include "output.hpp"
#include "platform/platform.hpp"
#include "run/run.hpp"

/// A file holding `bytes`, open for reading from its start. Its name is removed at once
/// where the platform allows, and otherwise when it is closed.
FileHandle file_holding(const Bytes& bytes);

/// Output whose two streams are written into temporary files, removed with it.
struct Capture {
    Output out;
    std::filesystem::path paths[2];  // standard output's file, then standard error's
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
};

std::unique_ptr<Capture> capture_output();

/// Everything written to standard output (after a flush) or standard error so far, with
/// each line end turned back into "\n". Throws if a line did not end as the platform ends
/// lines.
std::string written_output(Capture& capture);
std::string written_errors(Capture& capture);

struct EngineRun {
    std::string out;  // what the comparison loop wrote
    int status;
    std::string errors;  // what it wrote to standard error
};

/// The comparison loop on two open inputs, with a region buffer for the settings' limit.
EngineRun run_inputs(InputStream (&inputs)[2], const RunSettings& settings,
                     const char* const (&names)[2]);

/// The comparison loop on two byte strings, each side read in blocks of its own size.
EngineRun run_engine(const Bytes& changed, const Bytes& original, const RunSettings& settings,
                     std::size_t changed_block = INPUT_BLOCK_SIZE,
                     std::size_t original_block = INPUT_BLOCK_SIZE);
