/*
 * Converts device colour texts of hex digits into per-LED RGB values and prints them back as hex.
 * The constructor drops spaces and lets the remaining length pick the format. One or two digits
 * give one grey level for every LED, three or six give one RGB for every LED, and 24 or 48 give
 * one RGB each for eight LEDs. toString prints every byte as two digits.
 */
#include "char.h"

#include <glint/libclient.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace glint {

std::ostream& operator<<(std::ostream& os, const Char& ch) {
    // Values of one digit are padded, so under std::hex 10 prints as "0a" and 200 as "c8".
    if (ch.c <= 15)
        os << '0';
    return os << static_cast<unsigned>(ch.c);
}

namespace {

// Each digit group is read on its own as strtol reads base 16: junk stops the
// reading without an error, and only the low 8 bits are kept.
uint8_t hexGroup(const std::string& text, size_t pos, size_t len, unsigned scale) {
    long v = std::strtol(text.substr(pos, len).c_str(), nullptr, 16);
    // A one-digit group is scaled by 16, so "a" gives 160 and "f" gives 240.
    return static_cast<uint8_t>(static_cast<unsigned long>(v) * scale);
}

// One LED from three groups of `digits` characters starting at `pos`.
RGB hexLed(const std::string& text, size_t pos, size_t digits) {
    unsigned scale = digits == 1 ? 16 : 1;
    RGB c;
    for (size_t k = 0; k < 3; ++k)
        c.v[k] = hexGroup(text, pos + k * digits, digits, scale);
    return c;
}

}  // namespace

// Every LED starts black at full brightness.
DeviceColor::DeviceColor() : brightness(255) { set(static_cast<unsigned char>(0)); }

DeviceColor::DeviceColor(const std::string& idata, unsigned char brightness) : brightness(brightness) {
    std::string text;
    std::remove_copy(idata.begin(), idata.end(), std::back_inserter(text), ' ');
    switch (text.size()) {
    case 1:
        set(hexGroup(text, 0, 1, 16));
        break;
    case 2:
        set(hexGroup(text, 0, 2, 1));
        break;
    case 3:
        set(hexLed(text, 0, 1));
        break;
    case 6:
        set(hexLed(text, 0, 2));
        break;
    case 24:
    case 48: {
        // Each component has one or two digits. LED i starts at 3 * digits * i, so with 48 digits
        // LED 2 starts at 12.
        size_t digits = text.size() / 24;
        for (unsigned i = 0; i < 8; ++i)
            set(i, hexLed(text, i * 3 * digits, digits));
        break;
    }
    default:
        throw std::runtime_error("Invalid color string size");
    }
}

void DeviceColor::set(unsigned char c) {
    for (RGB& led : colors)
        led.r = led.g = led.b = c;
}

void DeviceColor::set(RGB c) { std::fill(std::begin(colors), std::end(colors), c); }

void DeviceColor::set(unsigned int p, RGB c) { colors[p] = c; }

std::string DeviceColor::toString() const {
    std::ostringstream os;
    os << std::hex;
    for (const RGB& led : colors)
        for (uint8_t byte : led.v)
            os << Char(byte);
    return os.str();
}

}  // namespace glint
