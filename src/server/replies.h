// Status lines: the opt-in answer "ok" or "error: ..." to commands that write no reply of their own.
#pragma once

#include "command_context.h"
#include "request_handler.h"

#include <cstddef>
#include <sstream>
#include <string>

namespace glint::server {

/// The longest fault text a status line carries; a longer one is cut and ends in "...".
constexpr std::size_t maxStatusText = 500;

/// Runs "replies on" / "replies off" in `c`; returns false when `word` is not "replies".
bool repliesCommand(const std::string& word, std::stringstream& words, CommandContext& c);

/// The faults of `result`: its diagnostics as the error stream shows them, then a fault kept off that
/// stream on a line of its own; empty when the command did what it was asked.
std::string faults(const CommandResult& result);

/// The status line for `result`, line feed included: "ok", or "error: " and its faults made one line
/// (inner line ends become "; ", a trailing one is dropped, cut to maxStatusText bytes).
std::string statusLine(const CommandResult& result);

/// Whether a connection whose status lines are on answers `result` with one: a command ran and wrote
/// no reply of its own.
bool wantsStatusLine(const CommandResult& result);

}  // namespace glint::server
