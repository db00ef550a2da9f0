// The server's debug switch.
#pragma once

namespace glint::server {

/// True when the environment variable DEBUG exists; set before main, then only read.
extern const bool debugOn;

}  // namespace glint::server
