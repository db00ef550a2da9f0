// The library's debug switch and where its messages go.
#pragma once

#include <ostream>

namespace glint {

/// True when the environment variable DEBUG exists (any value); set once during static initialisation.
extern bool debugOn;

/// The stream for the library's messages on this thread: the one of the innermost DiagnosticsTo, else std::cerr.
std::ostream& diagnostics();

}  // namespace glint
