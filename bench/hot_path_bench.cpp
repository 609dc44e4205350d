// Figures for the hot path on data in memory: how fast equal stretches and long regions
// are scanned, and how fast regions are listed. Prints bytes or items per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "output.hpp"
#include "platform/platform.hpp"
#include "report/listing.hpp"
#include "scan/region.hpp"

namespace {

std::vector<unsigned char> random_bytes(std::size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    std::srand(seed);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(std::rand());
    }
    return bytes;
}

void equal_stretch(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> a = random_bytes(size, 1);
    std::vector<unsigned char> b = a;
    for (auto _ : state) {
        benchmark::DoNotOptimize(first_difference(a.data(), b.data(), size));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(equal_stretch)->Arg(256 * 1024);

void long_region(benchmark::State& state) {
    auto size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> a(size, 0xFF);
    std::vector<unsigned char> b(size, 0x00);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan_for_resync(a.data(), b.data(), size, 0));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(long_region)->Arg(256 * 1024);

// One region of the given size, listed again and again into /dev/null through the
// output buffer, as the tool lists regions.
void listing(benchmark::State& state) {
    auto size = static_cast<std::int32_t>(state.range(0));
    bool strings_mode = state.range(1) != 0;
    std::vector<unsigned char> buffer = random_bytes(2 * static_cast<std::size_t>(size), 2);
    static Output out;
    out.file = open_for_writing("/dev/null");
    for (auto _ : state) {
        write_label(out, 0x401);
        list_region(out, DiffRegion{0x401, static_cast<std::uint64_t>(size)}, buffer.data(), size,
                    strings_mode);
    }
    flush_output(out);
    close_file(out.file);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(listing)->Args({1, 1})->Args({8, 1})->Args({88, 1})->Args({88, 0});

}  // namespace

BENCHMARK_MAIN();
