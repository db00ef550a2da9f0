// Sequence files as the glint tool hands them to the device library, which reads CR LF lines only.
#pragma once

#include <string>
#include <vector>

namespace glint::tool {

/// The lines of the file at `path`, each with its line end; a bare LF end becomes CR LF.
/// `converted` (when given) tells whether any line end was changed. Throws std::runtime_error when unreadable.
std::vector<std::string> readCrLfLines(const std::string& path, bool* converted = nullptr);

/// A path that names `lines` joined for as long as the process runs: an anonymous in-memory file
/// under /proc/self/fd. Throws std::runtime_error when it cannot be made.
std::string inMemoryFile(const std::vector<std::string>& lines);

}  // namespace glint::tool
