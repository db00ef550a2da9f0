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

/// One open bar; copies share the handle, which the registry owns, and the exchange lock.
struct Device {
    hid_device* handle = nullptr;  ///< open hidapi handle
    std::string serial;            ///< 8 upper-case hex digits
    /// Held by every caller from a report's write to the end of its acknowledgement, so exchanges never overlap.
    std::shared_ptr<std::mutex> exchange = std::make_shared<std::mutex>();
};

/// HID path to open bar, in byte order of the paths.
using Handles = std::map<std::string, Device>;

/// HID paths of every attached bar (the build's vendor and product ids), in enumeration order.
std::vector<std::string> listDevices();

/// The open bars. Filled by refreshDevices before other threads use it; the bars are closed on destruction.
class Registry {
public:
    Registry() = default;
    /// Closes every bar.
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    /// Closes the bars that have gone and opens (and asks the serial of) the bars that are new.
    /// Must not run while other threads use the registry.
    void refreshDevices();
    /// The first bar (in path order) whose serial is `serial`, or null; points into the registry.
    const Device* findDevice(const std::string& serial) const;
    /// The open bars.
    const Handles& handles() const { return _handles; }
    /// Closes every bar in path order and empties the registry.
    void closeAll();

private:
    void closeGone(const std::vector<std::string>& available);
    void openNew(const std::string& path);

    Handles _handles;
};

/// Sends colour states to the bars of a registry, found by serial number.
class ServerClient : public glint::Client {
public:
    /// A client of the bars of `registry` (not owned, must outlive the client).
    explicit ServerClient(const Registry& registry);
    ~ServerClient() override;
    /// Serials of the open bars in path order; the list is owned by the client and rebuilt on each call.
    const std::vector<std::string>& devices() override;
    /// Shows `color` on the first bar (in path order) whose serial is `device`, at brightness 255;
    /// throws std::runtime_error "No such device" when there is none.
    void setColor(const std::string& device, const glint::DeviceColor& color) override;

private:
    const Registry& _registry;
    std::vector<std::string> _reply;
};

}  // namespace glint::server
