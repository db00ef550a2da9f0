// Home Assistant's MQTT light in its JSON schema: discovery config, state and set payloads.
#pragma once

#include "server_link.h"
#include "topics.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace glint::mqtt {

/// One colour, each channel 0-255.
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    /// "rrggbb", lower case.
    std::string hex() const;
};

/// A bar as a light: on or off, one colour and a brightness byte.
struct LightState {
    bool on = false;
    Rgb color;           ///< meaningful when on
    int brightness = 0;  ///< 0-255, meaningful when on
};

/// The light a bar's `shown` line makes: off when all eight LEDs are black or the brightness is 0, otherwise on
/// with the colour most of its lit LEDs show (the lowest such LED wins a tie) and the bar's brightness.
LightState lightFromShown(const BarShown& bar);

/// The state message: {"state":"ON","color_mode":"rgb","brightness":B,"color":{"r":R,"g":G,"b":B}} or
/// {"state":"OFF"}.
std::string statePayload(const LightState& light);

/// What a bar last showed while lit, or was last told to show: fills in the fields a set payload leaves out.
struct LightMemory {
    std::optional<Rgb> color;  ///< none until the bar was lit once; then ON alone restores it
    int brightness = 255;
};

/// Remembers a lit state's colour and brightness; an off state changes nothing.
void remember(LightMemory& memory, const LightState& light);

/// A set payload that cannot be used.
struct BadPayload : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The colour and brightness byte a set payload asks for: OFF is black at the remembered brightness; ON (or no
/// state with a colour or brightness) takes the given fields and fills the others from `memory` (white when no
/// colour was ever seen). Updates `memory` with what is used. Throws BadPayload (memory unchanged).
LightState applySetPayload(const std::string& payload, LightMemory& memory);

/// The retained discovery config of one bar; `version` is the bridge's software version.
std::string discoveryPayload(const Topics& topics, const std::string& serial, const std::string& version);

}  // namespace glint::mqtt
