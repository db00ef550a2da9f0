// The commands that list, order, colour, start and stop the bars and dump the group.
#pragma once

#include "server.h"

#include <sstream>
#include <string>

namespace glint::server {

/// Runs the device command named `word` with the further words of `words`, a reply going to `so`;
/// returns false when `word` names no device command.
bool deviceCommand(const std::string& word, std::stringstream& words, Socket& so);

}  // namespace glint::server
