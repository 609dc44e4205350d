// Runs the tool's layers on bytes held in memory, through real file descriptors.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "model.hpp"
#include "output.hpp"
#include "run.hpp"

/// A descriptor of an unnamed temporary file holding `bytes`, positioned at its start.
int file_holding(const Bytes& bytes);

/// Everything written to `fd` from its start.
std::string contents_of(int fd);

/// An Output writing into an unnamed temporary file; contents_of(out->fd) after a flush.
std::unique_ptr<Output> captured_output();

struct EngineRun {
    std::string out;  // what the comparison loop wrote
    int status;
    std::string errors;  // what it wrote to standard error
};

/// The comparison loop on two open inputs, with a region buffer for the settings' limit.
/// Standard error is held for the run and given back in `errors`.
EngineRun run_inputs(InputStream (&inputs)[2], const RunSettings& settings,
                     const char* const (&names)[2]);

/// The comparison loop on two byte strings, each side read in blocks of its own size.
EngineRun run_engine(const Bytes& changed, const Bytes& original, const RunSettings& settings,
                     std::size_t changed_block = INPUT_BLOCK_SIZE,
                     std::size_t original_block = INPUT_BLOCK_SIZE);
