// The commands that list, order, colour, start and stop the bars and dump the group.
#pragma once

#include "command_context.h"
#include "registry.h"

#include <glint/libclient.h>

#include <hidapi.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace glint::server {

/// Runs the device command named `word` with the further words of `words` in `c`; returns false when
/// `word` names no device command.
bool deviceCommand(const std::string& word, std::stringstream& words, CommandContext& c);

/// Calls `f` with the handle of each bar of `registry` named by the words left in `s` (a serial, else a
/// position of `group` read as strtol base 0 does), holding that bar's exchange lock; writes
/// "Device not found: " and the word, without a line end, to `diagnostics` for a word that names no open bar.
void applyAll(const Registry& registry, const glint::Group& group, std::stringstream& s,
              const std::function<void(hid_device*)>& f, std::ostream& diagnostics);

}  // namespace glint::server
