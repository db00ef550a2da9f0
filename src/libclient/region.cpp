#include "latch.h"

#include <glint/libclient.h>

#include <memory>
#include <stdexcept>

namespace glint {

Region::Region(Group& g, unsigned firstDev, unsigned lastDev, unsigned firstLed, unsigned lastLed)
    : group(g), firstDev(firstDev), lastDev(lastDev), firstLed(firstLed), lastLed(lastLed) {
    // A first index after its last would make W or H wrap around.
    if (lastDev >= g.size() || lastLed > 7 || firstDev > lastDev || firstLed > lastLed)
        throw std::runtime_error("Region out of range");
}

unsigned Region::size() const { return (lastDev - firstDev + 1) * (lastLed - firstLed + 1); }

void Region::setColor(const unsigned char* data) {
    auto shown = std::make_shared<Latch>();
    group.pushLeds(firstDev, lastDev, firstLed, lastLed - firstLed + 1, data, shown->releaser());
    shown->wait();
}

}  // namespace glint
