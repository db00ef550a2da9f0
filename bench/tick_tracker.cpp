/*
 * Runs the tracking wave in process to learn which LED texts a Digit's first device shows at each
 * tick, then turns observed texts into an absolute tick count. The constructor paints the Digit
 * with the Color shot, steps the Wave over a client that discards colours, finds the shortest
 * repeat of the shown texts and maps each text to its ticks within one cycle. observe advances by
 * the smallest forward step to a matching tick; rate divides ticks gained by time elapsed.
 */
#include "tick_tracker.h"

#include "libclient/animation.h"

#include <glint/libclient.h>

#include <stdexcept>

namespace glint::bench {

namespace {

/// Five devices whose colour states go nowhere.
class Nowhere : public glint::Client {
public:
    Nowhere() : _devices{"0", "1", "2", "3", "4"} {}
    const std::vector<std::string>& devices() override { return _devices; }
    void setColor(const std::string&, const glint::DeviceColor&) override {}

private:
    std::vector<std::string> _devices;
};

constexpr std::size_t simulatedTicks = 4096;

// The Digit's own five LEDs: the other three may belong to another widget.
std::string digitLeds(const std::string& device) { return device.substr(0, 5 * 6); }

}  // namespace

// Three colours spread along the cells give the first device cells at three phases of the wave,
// so that no two ticks of a cycle show the same colours.
const std::string tickColorParams = " 1 ffffff 808080 404040";
const std::string tickWaveParams = " model=revRGB";

TickTracker::TickTracker() {
    Nowhere client;
    glint::Group group(client, client.devices());
    glint::Digit digit(group, 0, 0, false, false, false);
    glint::animationFactory().at("Color").second(tickColorParams)(digit, 0, 0, tickColorParams);
    glint::AnimationCallback wave = glint::animationFactory().at("Wave").second(tickWaveParams);
    std::vector<std::string> shown{digitLeds(group.colorList()[0].toString())};
    for (std::size_t k = 1; k < simulatedTicks; ++k) {
        wave(digit, 0, 100, tickWaveParams);
        shown.push_back(digitLeds(group.colorList()[0].toString()));
    }
    // The shortest p where every text equals the one p ticks later is the cycle; p stops at half
    // the run so each candidate is compared over at least one full repeat.
    for (std::size_t p = 1; p <= simulatedTicks / 2 && !_cycle; ++p) {
        bool repeats = true;
        for (std::size_t k = 0; k + p < simulatedTicks && repeats; ++k)
            repeats = shown[k] == shown[k + p];
        if (repeats)
            _cycle = p;
    }
    if (!_cycle)
        throw std::runtime_error("the tracking wave does not repeat");
    for (std::size_t k = 0; k < _cycle; ++k)
        _ticksShowing[shown[k]].push_back(k);
}

void TickTracker::observe(const std::string& device, Clock::time_point when) {
    auto found = _ticksShowing.find(digitLeds(device));
    if (found == _ticksShowing.end()) {
        ++_unknown;
        return;
    }
    const long long cycle = static_cast<long long>(_cycle);
    // Before the first match steps count from tick 0; e.g. cycle 8 and _tick 13 give at 5, and a
    // text shown at ticks 2 and 6 gives steps 5 and 1, so 1 is taken.
    const long long at = _tick < 0 ? 0 : _tick % cycle;
    long long step = cycle;
    for (std::size_t k : found->second)
        step = std::min(step, (static_cast<long long>(k) - at + cycle) % cycle);
    // The first match only fixes the starting tick; it counts as no change.
    if (_tick < 0) {
        _tick = step;
        return;
    }
    // A step of 0 is the same tick seen again.
    if (step == 0)
        return;
    _tick += step;
    if (_changes++ == 0) {
        _firstTick = _tick;
        _firstChange = when;
    }
    _lastTick = _tick;
    _lastChange = when;
}

double TickTracker::rate() const {
    if (_changes < 2)
        return 0;
    // E.g. ticks 3 to 203 over 2 s give 100 per second.
    return double(_lastTick - _firstTick) / Seconds(_lastChange - _firstChange).count();
}

}  // namespace glint::bench
