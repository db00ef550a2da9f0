// The commands that list widget kinds and animations and create, set and animate widgets.
#pragma once

#include "command_context.h"

#include <sstream>
#include <string>

namespace glint::server {

/// Runs "anims", "wlist" or the widget command named `word` (any other word beginning with 'w') with the
/// further words of `words` in `c`; returns false when `word` names no widget command.
bool widgetCommand(const std::string& word, std::stringstream& words, CommandContext& c);

}  // namespace glint::server
