// glint watch: a live view of what the bars of a running server show, over its command port.
#pragma once

#include <string>

namespace glint::tool {

/// Connects to `target` ("[HOST:]PORT", host 127.0.0.1 by default), asks "shown" about 20 times a second and
/// draws one row per bar until SIGINT or SIGTERM: colour blocks redrawn in place on a terminal, a block of
/// plain lines per change otherwise. Returns the exit status: 0 when stopped by a signal, 1 when the server
/// cannot be reached or does not answer, 2 for a malformed target; messages go to the error stream.
int watch(const std::string& target);

}  // namespace glint::tool
