#include "registry.h"

#include "debug.h"

#include <glint/glint-lib.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace glint::server {

namespace {

void debugLine(const std::string& text)
{
    if (debugOn)
        std::cerr << text << std::endl;
}

std::string readSerial(hid_device* handle)
{
    std::unique_ptr<char, decltype(&std::free)> serial(getSerial(handle), &std::free);
    return serial ? serial.get() : "";
}

}  // namespace

Registry::~Registry()
{
    closeAll();
}

void Registry::closeAll()
{
    for (auto& entry : _handles)
        hid_close(entry.second.handle);
    _handles.clear();
}

void Registry::closeGone(const std::vector<std::string>& available)
{
    for (auto it = _handles.begin(); it != _handles.end();) {
        if (std::find(available.begin(), available.end(), it->first) != available.end()) {
            ++it;
            continue;
        }
        hid_close(it->second.handle);
        it = _handles.erase(it);
    }
}

void Registry::openNew(const std::string& path)
{
    debugLine("Opening device " + path);
    hid_device* handle = hid_open_path(path.c_str());
    if (debugOn)
        std::cerr << "Done " << static_cast<const void*>(handle) << std::endl;
    if (!handle) {
        std::cerr << "Could not open " << path << std::endl;
        return;
    }
    // The bar needs a moment after opening before it answers, and again before the next one is opened.
    delay(100);
    Device device;
    device.handle = handle;
    debugLine("Fetching serial");
    device.serial = readSerial(handle);
    debugLine("Got " + device.serial);
    _handles.emplace(path, std::move(device));
    delay(100);
}

std::vector<std::string> listDevices()
{
    std::vector<std::string> paths;
    hid_device_info* list = hid_enumerate(GLINT_BAR_VENDOR_ID, GLINT_BAR_PRODUCT_ID);
    for (const hid_device_info* info = list; info; info = info->next)
        if (info->path)
            paths.emplace_back(info->path);
    hid_free_enumeration(list);
    return paths;
}

void Registry::refreshDevices()
{
    debugLine("Getting device list...");
    const std::vector<std::string> available = listDevices();
    debugLine("Done " + std::to_string(available.size()));
    closeGone(available);
    for (const auto& path : available)
        if (_handles.count(path) == 0)
            openNew(path);
}

const Device* Registry::findDevice(const std::string& serial) const
{
    for (const auto& entry : _handles)
        if (entry.second.serial == serial)
            return &entry.second;
    return nullptr;
}

ServerClient::ServerClient(const Registry& registry) : _registry(registry) {}

ServerClient::~ServerClient() = default;

const std::vector<std::string>& ServerClient::devices()
{
    _reply.clear();
    for (const auto& entry : _registry.handles())
        _reply.push_back(entry.second.serial);
    return _reply;
}

void ServerClient::setColor(const std::string& device, const glint::DeviceColor& color)
{
    if (debugOn)
        std::cerr << "client::setColor " << device << " " << color.toString() << std::endl;
    const Device* bar = _registry.findDevice(device);
    if (!bar)
        throw std::runtime_error("No such device");
    // The colour block is the layout of DeviceColor's colours; the bar always shows them at full brightness.
    std::lock_guard<std::mutex> lock(*bar->exchange);
    ::setColor(bar->handle, reinterpret_cast<const unsigned char*>(color.colors), 255);
}

}  // namespace glint::server
