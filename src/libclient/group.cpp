#include "debug.h"
#include "latch.h"

#include <glint/libclient.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace glint {

static_assert(sizeof(RGB) == 3 && sizeof(DeviceColor::colors) == 24, "LED colours are packed r g b bytes");

/// The group's locks. `data` guards `devices` and `colors` and is only ever held for a copy,
/// never across a device exchange. A writer of a frame holds the writer locks of its positions
/// from storing their colours until the client has taken the frame, so frames for one position
/// reach the client in the order their colours were stored: the last colour stored is the last
/// one sent. Position i uses writer lock i % writers.size(), so that positions can be appended
/// without moving a lock someone holds. A reorder takes every writer lock: a frame stored under the
/// old order and handed over after the new one took effect would reach a device after frames meant
/// for its new position. Writer locks are taken in ascending index order, and `data` only after
/// them, so writers never deadlock.
struct GroupSync {
    mutable std::mutex data;
    std::array<std::mutex, 32> writers;
};

Group::Group(Client& client, std::vector<std::string> devices)
    : client(client), devices(std::move(devices)), colors(this->devices.size()), _sync(new GroupSync) {}

Group::~Group() { delete _sync; }

void Group::push(const std::vector<unsigned>& positions, const std::function<void(unsigned, DeviceColor&)>& update,
                 FrameDone done) {
    std::vector<size_t> locks;
    for (unsigned p : positions)
        locks.push_back(p % _sync->writers.size());
    std::sort(locks.begin(), locks.end());
    locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
    std::vector<std::unique_lock<std::mutex>> held;
    for (size_t k : locks)
        held.emplace_back(_sync->writers[k]);

    Frame frame;
    {
        std::lock_guard<std::mutex> lock(_sync->data);
        for (unsigned p : positions) {
            update(p, colors[p]);
            frame.emplace_back(devices[p], colors[p]);
        }
    }
    client.setFrame(frame, std::move(done));
}

void Group::setColor(const std::vector<DeviceColor>& data, const Mask& m) {
    if (debugOn)
        diagnostics() << "Group::set " << data.size() << std::endl;
    // Entries beyond the group or the mask have no device to go to and are ignored.
    size_t n = std::min({data.size(), size(), sizeof m.mask});
    std::vector<unsigned> positions;
    for (unsigned i = 0; i < n; ++i)
        if (m.mask[i] != 0)
            positions.push_back(i);
    if (positions.empty())
        return;
    auto shown = std::make_shared<Latch>();
    push(
        positions,
        [&](unsigned i, DeviceColor& stored) {
            for (unsigned j = 0; j < 8; ++j)
                if (m.mask[i] & (1u << j))
                    stored.colors[j] = data[i].colors[j];
        },
        shown->releaser());
    shown->wait();
}

void Group::pushLeds(unsigned first, unsigned last, unsigned firstLed, unsigned count, const unsigned char* rgb,
                     FrameDone done) {
    if (first > last || last >= size() || firstLed > 8 || count > 8 - firstLed)
        throw std::out_of_range("Group::pushLeds");
    std::vector<unsigned> positions;
    for (unsigned p = first; p <= last; ++p)
        positions.push_back(p);
    push(
        positions,
        [&](unsigned p, DeviceColor& stored) {
            const unsigned char* from = rgb + 3 * size_t(count) * (p - first);
            std::copy(from, from + 3 * count, reinterpret_cast<unsigned char*>(stored.colors) + 3 * firstLed);
        },
        std::move(done));
}

void Group::writeLeds(unsigned position, unsigned firstLed, unsigned count, const unsigned char* rgb) {
    if (position >= size())
        throw std::out_of_range("Group::writeLeds");
    auto shown = std::make_shared<Latch>();
    pushLeds(position, position, firstLed, count, rgb, shown->releaser());
    shown->wait();
}

void Group::resend(unsigned position, FrameDone done) {
    if (position >= size())
        throw std::out_of_range("Group::resend");
    push({position}, [](unsigned, DeviceColor&) {}, std::move(done));
}

size_t Group::appendDevice(const std::string& serial) {
    std::lock_guard<std::mutex> lock(_sync->data);
    devices.push_back(serial);
    colors.emplace_back();
    return colors.size() - 1;
}

std::vector<std::string> Group::deviceList() const {
    std::lock_guard<std::mutex> lock(_sync->data);
    return devices;
}

std::vector<DeviceColor> Group::colorList() const {
    std::lock_guard<std::mutex> lock(_sync->data);
    return colors;
}

size_t Group::size() const {
    std::lock_guard<std::mutex> lock(_sync->data);
    return colors.size();
}

bool Group::setDevices(std::vector<std::string> list) {
    std::vector<std::unique_lock<std::mutex>> held;
    for (auto& writer : _sync->writers)
        held.emplace_back(writer);
    std::lock_guard<std::mutex> lock(_sync->data);
    if (list.size() != colors.size())
        return false;
    devices.swap(list);
    return true;
}

}  // namespace glint
