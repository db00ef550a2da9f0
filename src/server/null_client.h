// The client of fake devices.
#pragma once

#include <glint/libclient.h>

#include <string>
#include <vector>

namespace glint::server {

/// A client whose devices are fake serial numbers and whose colours are discarded.
class NullClient : public glint::Client {
public:
    NullClient() = default;
    ~NullClient() override;
    /// The fake serial numbers (`_devices`).
    const std::vector<std::string>& devices() override;
    /// Discards the colour.
    void setColor(const std::string& device, const glint::DeviceColor& color) override;

    std::vector<std::string> _devices;  ///< the fake serial numbers, assigned by main
};

}  // namespace glint::server
