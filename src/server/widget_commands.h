// The commands that list widget kinds and animations and create, set and animate widgets.
#pragma once

#include "server.h"

#include <sstream>
#include <string>

namespace glint::server {

/// Runs "anims", "wlist" or the widget command named `word` (any other word beginning with 'w') with the
/// further words of `words`, a reply going to `so`; returns false when `word` names no widget command.
bool widgetCommand(const std::string& word, std::stringstream& words, Socket& so);

/// Destroys every widget of `widgets` (each stops its animation first) and empties the table.
void destroyWidgets();

}  // namespace glint::server
