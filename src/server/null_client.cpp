/*
 * Stands in for bar hardware: devices lists the fake serials, and setColor records each colour
 * under a mutex. shown reports presence and the recorded colour, or BarWorker's unknown colour for
 * a serial never given one.
 */
#include "null_client.h"

#include "bar_worker.h"

#include <algorithm>

namespace glint::server {

NullClient::~NullClient() = default;

const std::vector<std::string>& NullClient::devices()
{
    return _devices;
}

void NullClient::setColor(const std::string& device, const glint::DeviceColor& color)
{
    glint::DeviceColor given = color;
    given.brightness = 255;
    std::lock_guard<std::mutex> lock(_lock);
    _given[device] = given;
}

Shown NullClient::shown(const std::string& serial) const
{
    Shown s;
    // Searched without the lock, since the serials are assigned before other threads start.
    s.present = std::find(_devices.begin(), _devices.end(), serial) != _devices.end();
    std::lock_guard<std::mutex> lock(_lock);
    auto it = _given.find(serial);
    s.color = it == _given.end() ? BarWorker::unknownColor() : it->second;
    return s;
}

}  // namespace glint::server
