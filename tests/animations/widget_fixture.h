// A widget on a recording client, for driving animations tick by tick.
#pragma once

#include "libclient/animation.h"
#include "recording_client.h"

#include <glint/libclient.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace glint::test {

/// A Unary over `devices` devices by `leds` LEDs from device 0, LED 0, with every cell ON (showing layer 1).
struct Board {
    Board(unsigned devices, unsigned leds)
        : client(serials(devices, "dev")), group(client, client.devices()),
          widget(Combiner::create(group, "Unary",
                                  "0 " + std::to_string(devices - 1) + " 0 " + std::to_string(leds - 1))) {
        widget->setData("9999");
        client.clear();
    }

    unsigned char* layer(int k) { return widget->animationData().matrix[k]; }
    /// Cell i of layer k as 0xRRGGBB.
    uint32_t cell(int k, size_t i) {
        const unsigned char* p = layer(k) + 3 * i;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    void setCell(int k, size_t i, uint32_t rgb) {
        unsigned char* p = layer(k) + 3 * i;
        p[0] = rgb >> 16;
        p[1] = rgb >> 8 & 0xFF;
        p[2] = rgb & 0xFF;
    }
    /// Every cell of layer k, as 0xRRGGBB.
    std::vector<uint32_t> cells(int k) {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < widget->size(); ++i) out.push_back(cell(k, i));
        return out;
    }

    RecordingClient client;
    Group group;
    std::unique_ptr<Combiner> widget;
};

/// Builds a callback of the registered animation `name` and runs it `ticks` times with `params`;
/// returns what it wrote to the error stream.
inline std::string runTicks(Board& b, const std::string& name, const std::string& params, int ticks) {
    AnimationCallback cb = animationFactory().at(name).second(params);
    testing::internal::CaptureStderr();
    for (int i = 0; i < ticks; ++i) cb(*b.widget, 0, 0, params);
    return testing::internal::GetCapturedStderr();
}

}  // namespace glint::test
