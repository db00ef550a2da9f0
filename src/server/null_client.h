// The client of fake devices.
#pragma once

#include "bar_client.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace glint::server {

/// A client whose devices are fake serial numbers; colours go nowhere, but the last one each device was
/// given is kept, so that fake devices show what they were given.
class NullClient : public BarClient {
public:
    NullClient() = default;
    ~NullClient() override;
    /// The fake serial numbers (`_devices`).
    const std::vector<std::string>& devices() override;
    /// Keeps `color` (at brightness 255, as a bar is given it) as what `device` shows.
    void setColor(const std::string& device, const glint::DeviceColor& color) override;
    /// Present for a fake serial, with the last colour it was given.
    Shown shown(const std::string& serial) const override;

    std::vector<std::string> _devices;  ///< the fake serial numbers, assigned before other threads start

private:
    mutable std::mutex _lock;                         ///< guards `_given`
    std::map<std::string, glint::DeviceColor> _given;  ///< last colour per serial
};

}  // namespace glint::server
