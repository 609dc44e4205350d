// What the fuzz targets share: the entry point each one defines, and checks that stop the
// program with a message, which libFuzzer and the corpus replay both count as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

inline void check_equal(const std::string& got, const std::string& want, const char* what) {
    if (got != want) {
        std::fprintf(stderr, "check failed: %s\n--- got:\n%s\n--- wanted:\n%s\n", what, got.c_str(),
                     want.c_str());
        std::abort();
    }
}
