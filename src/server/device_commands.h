// The commands that list, order, colour, start and stop the bars and dump the group.
#pragma once

#include "command_context.h"
#include "registry.h"

#include <glint/libclient.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace glint::server {

/// Runs the device command named `word` with the further words of `words` in `c`; returns false when
/// `word` names no device command.
bool deviceCommand(const std::string& word, std::stringstream& words, CommandContext& c);

/// Queues a job with `f` on the worker of each bar of `registry` named by the words left in `s` (a serial,
/// else a position of `group` read as strtol base 0 does). The jobs are counted in the thread's ExchangeBatch,
/// which learns the faults, and "" is returned; when none is installed, they are waited for together and the
/// faults are returned, one a line. Writes "Device not found: " and the word, without a line end, to
/// `diagnostics` for a word that names no bar.
std::string applyAll(const Registry& registry, const glint::Group& group, std::stringstream& s,
                     const std::function<void(BarWorker&, BarWorker::Done)>& f, std::ostream& diagnostics);

}  // namespace glint::server
