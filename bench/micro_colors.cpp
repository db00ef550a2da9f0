// Colour texts: parsing and printing a bar's colour state, and the device library's colour block.
#include <glint/glint-lib.h>
#include <glint/libclient.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

const std::string colorTexts[] = {"f80", "ff8000", std::string(48, 'a')};

void colorParse(benchmark::State& state) {
    const std::string& text = colorTexts[state.range(0)];
    for (auto _ : state) {
        glint::DeviceColor color(text, 255);
        benchmark::DoNotOptimize(color);
    }
    state.SetLabel(std::to_string(text.size()) + " digits");
}
BENCHMARK(colorParse)->DenseRange(0, 2);

void colorPrint(benchmark::State& state) {
    glint::DeviceColor color("0123456789abcdeffedcba9876543210a5a5a5a55a5a5a5a", 255);
    for (auto _ : state)
        benchmark::DoNotOptimize(color.toString());
}
BENCHMARK(colorPrint);

// The full (24-byte) and packed (12-byte) blocks of a colour report.
void makeColorBlock(benchmark::State& state) {
    const std::string& text = colorTexts[state.range(0)];
    const bool full = state.range(1) != 0;
    for (auto _ : state) {
        unsigned char* block = makeColor(text.c_str(), full);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetLabel(std::to_string(text.size()) + " digits, " + (full ? "full" : "packed"));
}
BENCHMARK(makeColorBlock)->ArgsProduct({{0, 1, 2}, {1, 0}});

}  // namespace
