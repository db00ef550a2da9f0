// The bridge's connection to a glint server: command lines out, status lines and listing replies in.
#pragma once

#include "options.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace glint::mqtt {

/// What one position of the server's `shown` listing says.
struct BarShown {
    std::string serial;
    bool present = false;
    std::string color48;  ///< eight LEDs as rrggbb, LED 0 first, lower case
    int brightness = 0;   ///< 0-255

    bool operator==(const BarShown& other) const
    {
        return serial == other.serial && present == other.present && color48 == other.color48 &&
               brightness == other.brightness;
    }
};

/// The lines of a `shown` reply (without its closing empty line); throws std::runtime_error naming the first
/// line that is not `SERIAL present|gone COLOR48 BRIGHTNESS` with a serial of ASCII letters and digits.
std::vector<BarShown> parseShown(const std::string& reply);

/// The server's answer to one command line, byte for byte as it was written.
struct Reply {
    bool listing = false;  ///< a listing reply (lines, then an empty line); otherwise one status line
    std::string text;      ///< every byte of it, line feeds included
};

/// A failed connection, write or read; the link is unusable afterwards.
struct LinkError : std::runtime_error {
    LinkError(const std::string& what, bool lineSent) : std::runtime_error(what), lineSent(lineSent) {}
    bool lineSent;  ///< the command line reached the socket whole, so the server may have run it
};

/// One connection with status lines on (`replies on`), so every command line gets exactly one answer.
/// Blocking; each call waits at most the timeout given at construction. Not thread-safe: one owner.
class ServerLink {
public:
    /// Connects and turns status lines on; throws LinkError.
    ServerLink(const Endpoint& server, std::chrono::milliseconds timeout);
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    /// Sends `line` (no line feed in it) and reads its answer; throws LinkError.
    Reply run(const std::string& line);

    /// What the bars show now; throws LinkError, or std::runtime_error for a malformed listing.
    std::vector<BarShown> shown();

private:
    void send(const std::string& bytes);
    std::string readLine();

    int _fd = -1;
    std::chrono::milliseconds _timeout;
    std::string _pending;
};

}  // namespace glint::mqtt
