// Counting the ticks of a server-side animation from outside: the load tool paints a Digit's layer
// with a few colours and runs a wave on it; each tick changes the colours the Digit's first device
// shows, and the same library, run here tick by tick, says which tick each "dump" line belongs to.
#pragma once

#include "load_client.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace glint::bench {

/// The single-shot "Color" parameters that set a Digit up before its wave starts.
extern const std::string tickColorParams;
/// The "Wave" parameters whose ticks the tracker knows.
extern const std::string tickWaveParams;

/// Follows one Digit's tick count through the colour texts of its first device.
class TickTracker {
public:
    /// Runs a Digit through the colour shot and the wave's ticks in process until the shown
    /// colours repeat; throws when they do not repeat within a few thousand ticks.
    TickTracker();

    /// Takes the first device's text (48 hex digits, of which the Digit's five LEDs count) as seen at `when`; a text that no tick shows is counted
    /// as unknown. Observations must come less than one cycle of the wave apart.
    void observe(const std::string& device, Clock::time_point when);
    /// Ticks per second between the first and the last observed change of tick; 0 before two changes.
    double rate() const;
    /// Observations that matched no tick.
    std::size_t unknown() const { return _unknown; }
    /// Ticks in one cycle of the shown colours.
    std::size_t cycle() const { return _cycle; }

private:
    std::unordered_map<std::string, std::vector<std::size_t>> _ticksShowing;  ///< LED text to ticks within a cycle
    std::size_t _cycle = 0;
    long long _tick = -1;  ///< absolute tick of the last observation
    long long _firstTick = 0, _lastTick = 0;
    Clock::time_point _firstChange, _lastChange;
    std::size_t _changes = 0;
    std::size_t _unknown = 0;
};

}  // namespace glint::bench
