/*
 * Reads the DEBUG switch from the environment once, during static initialisation.
 */
#include "debug.h"

#include <cstdlib>

namespace glint::server {

const bool debugOn = std::getenv("DEBUG") != nullptr;

}  // namespace glint::server
