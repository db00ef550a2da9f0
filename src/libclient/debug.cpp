#include "debug.h"

#include <cstdlib>

namespace glint {

bool debugOn = std::getenv("DEBUG") != nullptr;

}  // namespace glint
