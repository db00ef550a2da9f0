#include "null_client.h"

namespace glint::server {

NullClient::~NullClient() = default;

const std::vector<std::string>& NullClient::devices()
{
    return _devices;
}

void NullClient::setColor(const std::string&, const glint::DeviceColor&)
{
}

}  // namespace glint::server
