// The bridge's messages on the error stream.
#pragma once

#include <unistd.h>

#include <string>

namespace glint::mqtt {

/// Writes "glint-mqtt: TEXT" and a line feed to the error stream in one write, so that the lines of the
/// bridge's two threads never mix.
inline void logLine(const std::string& text)
{
    std::string line = "glint-mqtt: " + text + "\n";
    for (std::size_t done = 0; done < line.size();) {
        ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

/// `text` cut after 256 bytes and followed by its length, for echoing what a peer sent.
inline std::string shortened(const std::string& text)
{
    if (text.size() <= 256)
        return text;
    return text.substr(0, 256) + "...(" + std::to_string(text.size()) + " bytes)";
}

}  // namespace glint::mqtt
