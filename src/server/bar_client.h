// The server's clients: they also tell what each device shows.
#pragma once

#include <glint/libclient.h>

#include <string>

namespace glint::server {

/// What one device shows as far as the server knows.
struct Shown {
    bool present = false;      ///< attached and answering (fake devices always are)
    glint::DeviceColor color;  ///< the colours and brightness byte it last took; black and 0 when unknown
};

/// A client of this server's devices that knows what each of them shows.
class BarClient : public glint::Client {
public:
    /// What the device with `serial` shows; not present, black and brightness 0 for an unknown serial.
    virtual Shown shown(const std::string& serial) const = 0;
};

}  // namespace glint::server
