// The open LED bars, keyed by HID path, and the client that sends colour states to them.
#pragma once

#include <glint/libclient.h>

#include <hidapi.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace glint::server {

/// One open bar; copies share the handle, which the entry in `handles` owns, and the exchange lock.
struct Device {
    hid_device* handle = nullptr;  ///< open hidapi handle
    std::string serial;            ///< 8 upper-case hex digits
    /// Held by every caller from a report's write to the end of its acknowledgement, so exchanges never overlap.
    std::shared_ptr<std::mutex> exchange = std::make_shared<std::mutex>();
};

/// HID path to open bar, in byte order of the paths.
using Handles = std::map<std::string, Device>;

/// The open bars; filled by refreshDevices before other threads start, emptied by close().
extern Handles handles;

/// HID paths of every attached bar (the build's vendor and product ids), in enumeration order.
std::vector<std::string> listDevices();
/// Closes the bars that have gone and opens (and asks the serial of) the bars that are new.
/// Must not run while other threads use `handles`.
void refreshDevices();
/// The first bar of `handles` (in path order) whose serial is `serial`, or null; points into `handles`.
const Device* findDevice(const std::string& serial);

/// Sends colour states to the bars of `handles`, found by serial number.
class ServerClient : public glint::Client {
public:
    ServerClient() = default;
    ~ServerClient() override;
    /// Serials of the open bars in path order; the list is owned by the client and rebuilt on each call.
    const std::vector<std::string>& devices() override;
    /// Shows `color` on the first bar (in path order) whose serial is `device`, at brightness 255;
    /// throws std::runtime_error "No such device" when there is none.
    void setColor(const std::string& device, const glint::DeviceColor& color) override;

private:
    std::vector<std::string> _reply;
};

}  // namespace glint::server
