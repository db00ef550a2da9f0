// Colour states for the client tests: one lit LED is enough to tell lines apart.
#pragma once

#include <glint/libclient.h>

#include <cstdint>

namespace glint::test {

/// A colour state with LED 0 set to (r, g, b), every other LED black, at `brightness`.
inline DeviceColor led0(uint8_t r, uint8_t g, uint8_t b, uint8_t brightness) {
    DeviceColor c;
    RGB led;
    led.r = r;
    led.g = g;
    led.b = b;
    c.set(0u, led);
    c.brightness = brightness;
    return c;
}

}  // namespace glint::test
