// Widgets and animations on a group whose client discards every colour state.
#include "libclient/animation.h"
#include "libclient/widgets.h"

#include <glint/libclient.h>

#include <benchmark/benchmark.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

/// A client with `n` devices named 0, 1, ... that drops what it is sent.
class DiscardingClient : public glint::Client {
public:
    explicit DiscardingClient(unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            _devices.push_back(std::to_string(i));
    }
    const std::vector<std::string>& devices() override { return _devices; }
    void setColor(const std::string& serial, const glint::DeviceColor& color) override {
        benchmark::DoNotOptimize(serial.data());
        benchmark::DoNotOptimize(color.colors);
    }

private:
    std::vector<std::string> _devices;
};

constexpr unsigned digitDevices = 5;

// Seconds per device, printed in the time unit of the benchmark.
benchmark::Counter perDevice(const benchmark::State& state, unsigned devices) {
    return benchmark::Counter(static_cast<double>(state.iterations()) * devices,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Composes the 25 cells from their layers and pushes the five devices.
void digitComposeAndPush(benchmark::State& state) {
    DiscardingClient client(digitDevices);
    glint::Group group(client, client.devices());
    glint::Digit digit(group, 0, 0, false, false, false);
    for (auto _ : state)
        digit.Combiner::setColor();
    state.counters["per_device"] = perDevice(state, digitDevices);
}
BENCHMARK(digitComposeAndPush);

// A new value: glyph, cell states, compose and push, as "wset" does.
void digitSetValue(benchmark::State& state) {
    DiscardingClient client(digitDevices);
    glint::Group group(client, client.devices());
    glint::Digit digit(group, 0, 0, false, false, false);
    unsigned value = 0;
    for (auto _ : state)
        digit.set(value++ % 10);
    state.counters["per_device"] = perDevice(state, digitDevices);
}
BENCHMARK(digitSetValue);

// One tick of a registered animation on a 5-device by 8-LED widget with every cell on, after the
// tick that sets the animation up.
void animationTick(benchmark::State& state, const std::string& name, const std::string& params) {
    DiscardingClient client(digitDevices);
    glint::Group group(client, client.devices());
    glint::Unary widget(group, 0, digitDevices - 1, 0, 7);
    widget.set(40);
    glint::animationFactory().at("Color").second("")(widget, 0, 0, "1 ff0000 00ff00 0000ff 808080");
    glint::AnimationCallback tick = glint::animationFactory().at(name).second(params);
    {
        // The setup tick of Propagate prints its map; keep it out of the table.
        std::streambuf* err = std::cerr.rdbuf(nullptr);
        tick(widget, 0, 0, params);
        std::cerr.rdbuf(err);
        std::cerr.clear();
    }
    for (auto _ : state)
        tick(widget, 0, 0, params);
    state.counters["per_device"] = perDevice(state, digitDevices);
}
BENCHMARK_CAPTURE(animationTick, wave, "Wave", "model=revRGB");
BENCHMARK_CAPTURE(animationTick, propagate, "Propagate", "pattern=s target=1");

}  // namespace
