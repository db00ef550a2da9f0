/*
 * Prepares sequence files for the device library, which reads lines with CR LF ends. readCrLfLines
 * reads a file in binary mode, gives each line that has an end a CR LF end, and reports whether
 * any end changed. inMemoryFile writes such lines to an anonymous in-memory file and returns a
 * /proc path to it, so code that takes a file name can read the converted text.
 */
#include "lines.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace glint::tool {
namespace {

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::string> readCrLfLines(const std::string& path, bool* converted) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw systemError("cannot read " + path);
    std::vector<std::string> lines;
    bool changed = false;
    std::string line;
    while (std::getline(in, line)) {
        // Only a final line cut off by end of file keeps no end: "a\nb" gives "a\r\n" and "b",
        // while "a\r\n" stays as it is.
        if (!in.eof()) {
            if (line.empty() || line.back() != '\r') {
                line += '\r';
                changed = true;
            }
            line += '\n';
        }
        lines.push_back(line);
    }
    // Reaching end of file sets failbit, which ends the loop normally; only badbit counts as a
    // read error.
    if (in.bad())
        throw systemError("cannot read " + path);
    if (converted)
        *converted = changed;
    return lines;
}

// The descriptor stays open until the process ends: a stream opens the file by this name
// whenever its thread gets to it.
std::string inMemoryFile(const std::vector<std::string>& lines) {
    // MFD_CLOEXEC keeps the descriptor out of any program this process executes.
    const int fd = memfd_create("glint-sequence", MFD_CLOEXEC);
    if (fd < 0)
        throw systemError("cannot make an in-memory file");
    for (const std::string& line : lines) {
        // write may store fewer bytes than asked, so the loop continues from `done` until the
        // whole line is written.
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = write(fd, line.data() + done, line.size() - done);
            if (n < 0) {
                // The error text is built before close, so errno still holds the failure of write.
                const auto error = systemError("cannot write an in-memory file");
                close(fd);
                throw error;
            }
            done += static_cast<size_t>(n);
        }
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace glint::tool
