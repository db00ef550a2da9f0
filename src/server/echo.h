// Words of a command line shown again in messages on the error stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glint::server {

/// Longest word a message shows whole, in bytes.
constexpr std::size_t echoLimit = 256;

/// `word` as a message shows it: whole up to echoLimit bytes; a longer word is cut after echoLimit
/// bytes and followed by "...(N bytes)" with its whole length, so one line can never flood the log.
std::string echoed(std::string_view word);

}  // namespace glint::server
