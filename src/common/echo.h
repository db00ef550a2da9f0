// Words of a command line shown again in messages on the error stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glint {

/// Longest word a message shows whole, in bytes.
constexpr std::size_t echoLimit = 256;

/// `word` as a message shows it: whole up to echoLimit bytes; a longer word is cut after echoLimit
/// bytes and followed by "...(N bytes)" with its whole length, so that one line cannot flood the log.
inline std::string echoed(std::string_view word)
{
    if (word.size() <= echoLimit)
        return std::string(word);
    return std::string(word.substr(0, echoLimit)) + "...(" + std::to_string(word.size()) + " bytes)";
}

}  // namespace glint
