// Cost of one exchange with a simulated bar, so that timing figures of the server and the
// device library can be told apart from the simulator's own overhead.
#include "glint-hidsim.h"

#include <hidapi.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using Report = std::array<uint8_t, 32>;

class OneBar {
public:
    OneBar() {
        glint::sim::reset("1");
        _dev = hid_open_path("sim-0");
    }
    ~OneBar() {
        hid_close(_dev);
        glint::sim::reset("");
    }
    hid_device* dev() const { return _dev; }

private:
    hid_device* _dev;
};

// A colour report and its acknowledgement, as every animation frame costs per bar.
void colourExchange(benchmark::State& state) {
    OneBar bar;
    Report request{}, reply{};
    uint8_t shade = 0;
    for (auto _ : state) {
        request[1] = ++shade;
        hid_write(bar.dev(), request.data(), request.size());
        hid_read(bar.dev(), reply.data(), reply.size());
    }
}
BENCHMARK(colourExchange);

// The same with every report appended to a trace file.
void tracedColourExchange(benchmark::State& state) {
    const std::string file = "/tmp/glint-sim-bench-trace-" + std::to_string(getpid());
    glint::sim::setTraceFile(file);
    colourExchange(state);
    glint::sim::setTraceFile("");
    std::remove(file.c_str());
}
BENCHMARK(tracedColourExchange);

// The same with the state kept in a directory: one atomic file replacement per changed colour.
void keptColourExchange(benchmark::State& state) {
    char dir[] = "/tmp/glint-sim-bench-XXXXXX";
    glint::sim::setStateDir(mkdtemp(dir));
    colourExchange(state);
    glint::sim::setStateDir("");
    std::filesystem::remove_all(dir);
}
BENCHMARK(keptColourExchange);

}  // namespace
