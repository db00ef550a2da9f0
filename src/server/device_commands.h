// The commands that list, order, colour, start and stop the bars and dump the group.
#pragma once

#include "server.h"

#include <hidapi.h>

#include <functional>
#include <sstream>
#include <string>

namespace glint::server {

/// Runs the device command named `word` with the further words of `words`, a reply going to `so`;
/// returns false when `word` names no device command.
bool deviceCommand(const std::string& word, std::stringstream& words, Socket& so);

/// Calls `f` with the handle of each bar named by the words left in `s` (a serial, else a group position
/// read as strtol base 0 does), holding that bar's exchange lock; writes "Device not found: " and the word,
/// without a line end, for a word that names no open bar.
void applyAll(std::stringstream& s, const std::function<void(hid_device*)>& f);

}  // namespace glint::server
