// The bounds of what one client may ask of the server, and how much the server echoes.
#pragma once

#include <chrono>
#include <cstddef>

namespace glint::server {

/// Longest widget uid, in bytes.
constexpr std::size_t maxUidBytes = 256;
/// Highest animation frequency in ticks per second; a higher one is an invalid frequency.
constexpr unsigned maxFrequency = 10000;

/// What the command line sets for the command road; the defaults keep every earlier use working.
struct Settings {
    std::size_t maxLine = std::size_t(16) << 20;  ///< bytes of one command line, its line feed excluded
    std::size_t maxWidgets = 1024;                 ///< widgets bound at once
    std::size_t maxAnimations = 256;               ///< periodic animations (one thread each) at once
    std::size_t maxConnections = 1024;             ///< command connections open at once
    bool quiet = false;                            ///< drops the per-command echo lines
    std::chrono::milliseconds rescanInterval{1000};  ///< pause between enumerations of the bars; 0: only on "rescan"
    bool httpReadOnly = false;                     ///< the HTTP port refuses every request that changes something
    std::size_t maxHttpConnections = 64;           ///< HTTP connections (WebSocket viewers included) open at once
    std::chrono::milliseconds httpTimeout{10000};  ///< longest wait for a request or a response to move on
};

}  // namespace glint::server
