// The library's debug switch.
#pragma once

namespace glint {

/// True when the environment variable DEBUG exists (any value); set once during static initialisation.
extern bool debugOn;

}  // namespace glint
