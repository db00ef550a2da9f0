#include "registry.h"

#include <stdexcept>

namespace glint::server {

Handles handles;

std::vector<std::string> listDevices()
{
    return {};
}

void refreshDevices()
{
}

ServerClient::~ServerClient() = default;

const std::vector<std::string>& ServerClient::devices()
{
    _reply.clear();
    for (const auto& entry : handles)
        _reply.push_back(entry.second.serial);
    return _reply;
}

void ServerClient::setColor(const std::string& device, const glint::DeviceColor&)
{
    for (const auto& entry : handles)
        if (entry.second.serial == device)
            return;
    throw std::runtime_error("No such device");
}

}  // namespace glint::server
