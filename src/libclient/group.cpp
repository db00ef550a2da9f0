#include "debug.h"

#include <glint/libclient.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace glint {

static_assert(sizeof(RGB) == 3 && sizeof(DeviceColor::colors) == 24, "LED colours are packed r g b bytes");

/// The group's locks. `data` guards `devices` and `colors` and is only ever held for a copy,
/// never across a device exchange. `position[i]` is held by the writer of position i from
/// storing its colour to the end of its send, so the last colour stored is also the last sent.
struct GroupSync {
    explicit GroupSync(size_t n) : position(n) {}
    mutable std::mutex data;
    std::vector<std::mutex> position;
};

Group::Group(Client& client, std::vector<std::string> devices)
    : client(client), devices(std::move(devices)), colors(this->devices.size()),
      _sync(new GroupSync(this->devices.size())) {}

Group::~Group() { delete _sync; }

namespace {

// Stores under the data lock with `update`, then sends a copy with that lock released:
// the caller holds the position's writer lock for the whole call.
template <class Update>
void storeAndSend(Group& g, std::mutex& data, size_t i, Update update) {
    std::string serial;
    DeviceColor color;
    {
        std::lock_guard<std::mutex> lock(data);
        update(g.colors[i]);
        serial = g.devices[i];
        color = g.colors[i];
    }
    g.client.setColor(serial, color);
}

}  // namespace

void Group::setColor(const std::vector<DeviceColor>& data, const Mask& m) {
    if (debugOn)
        diagnostics() << "Group::set " << data.size() << std::endl;
    // Entries beyond the group or the mask have no device to go to and are ignored.
    size_t n = std::min({data.size(), colors.size(), sizeof m.mask});
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = m.mask[i];
        if (b == 0)
            continue;
        std::lock_guard<std::mutex> writer(_sync->position[i]);
        storeAndSend(*this, _sync->data, i, [&](DeviceColor& stored) {
            for (unsigned j = 0; j < 8; ++j)
                if (b & (1u << j))
                    stored.colors[j] = data[i].colors[j];
        });
    }
}

void Group::writeLeds(unsigned position, unsigned firstLed, unsigned count, const unsigned char* rgb) {
    if (position >= colors.size() || firstLed > 8 || count > 8 - firstLed)
        throw std::out_of_range("Group::writeLeds");
    std::lock_guard<std::mutex> writer(_sync->position[position]);
    storeAndSend(*this, _sync->data, position, [&](DeviceColor& stored) {
        std::copy(rgb, rgb + 3 * count, reinterpret_cast<unsigned char*>(stored.colors) + 3 * firstLed);
    });
}

std::vector<std::string> Group::deviceList() const {
    std::lock_guard<std::mutex> lock(_sync->data);
    return devices;
}

std::vector<DeviceColor> Group::colorList() const {
    std::lock_guard<std::mutex> lock(_sync->data);
    return colors;
}

size_t Group::size() const { return colors.size(); }

bool Group::setDevices(std::vector<std::string> list) {
    if (list.size() != colors.size())
        return false;
    std::lock_guard<std::mutex> lock(_sync->data);
    devices.swap(list);
    return true;
}

}  // namespace glint
