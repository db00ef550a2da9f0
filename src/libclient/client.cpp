#include <glint/libclient.h>

namespace glint {

Client::~Client() = default;

}  // namespace glint
