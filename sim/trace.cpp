/*
 * Holds one append-mode descriptor for the trace file. open replaces it and closes any earlier
 * one, write formats a report as the serial, a space, the hex digits and a newline and passes the
 * line to a single write call, and the destructor closes the descriptor.
 */
#include "trace.h"

#include <boost/algorithm/hex.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

namespace glint::sim {

Trace::~Trace() {
    if (_fd >= 0) ::close(_fd);
}

void Trace::open(const std::string& file) {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    if (file.empty()) return;
    // O_CLOEXEC keeps the descriptor out of processes started by exec.
    _fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (_fd < 0) std::cerr << "glint-hidsim: cannot open trace file " << file << ": " << std::strerror(errno) << std::endl;
}

void Trace::write(const std::string& serial, const Report& report) const {
    if (_fd < 0) return;
    std::string line = serial + " ";
    boost::algorithm::hex_lower(report.begin(), report.end(), std::back_inserter(line));
    line += '\n';
    // O_APPEND and a single write keep lines whole when threads and processes share the file.
    ssize_t written;
    do {
        // A write interrupted by a signal is retried; other failures are dropped silently.
        written = ::write(_fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

}  // namespace glint::sim
