/*
 * Tails trace files on a background thread. inotify wakes it on any write, and it reads each file
 * from its saved offset, splits the new bytes into lines and records under the mutex when each
 * colour report was first read. waitSeen, called from other threads, looks up a serial and a
 * colour spread over all eight LEDs in that map. Destruction signals the eventfd, joins the thread
 * and only then closes the descriptors.
 */
#include "fleet_trace.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace glint::bench {

namespace {

// A colour report: its command byte 00, then eight RGB triples, then the brightness byte.
const std::string colourReport = "00";
constexpr std::size_t colourDigits = 48;

// The map key: serial, one blank, then the 48 colour digits, the same form take stores.
std::string key(const std::string& serial, const std::string& colour48) { return serial + ' ' + colour48; }

// Repeats the six-digit colour once per LED, giving the 48 digits of a report that sets all eight
// LEDs alike.
std::string eightTimes(const std::string& rgb) {
    std::string all;
    for (int i = 0; i < 8; ++i)
        all += rgb;
    return all;
}

}  // namespace

TraceWatcher::TraceWatcher(const std::vector<std::string>& files) {
    _inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    _stop = ::eventfd(0, EFD_CLOEXEC);
    if (_inotify < 0 || _stop < 0)
        throw std::runtime_error("inotify: " + std::string(std::strerror(errno)));
    for (const std::string& path : files) {
        Followed f;
        // O_CREAT lets the watch begin before a simulator has written anything.
        f.fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (f.fd < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        // Starting at the current end skips lines left from earlier runs.
        f.offset = ::lseek(f.fd, 0, SEEK_END);
        f.watch = ::inotify_add_watch(_inotify, path.c_str(), IN_MODIFY);
        if (f.watch < 0)
            throw std::runtime_error("cannot watch " + path + ": " + std::strerror(errno));
        _files.push_back(std::move(f));
    }
    // Started only after every file is in _files, because run walks that vector without a lock.
    _thread = std::thread([this] { run(); });
}

TraceWatcher::~TraceWatcher() {
    const std::uint64_t one = 1;
    (void)!::write(_stop, &one, sizeof one);
    // The write makes the eventfd readable, so the poll in run returns and join cannot hang.
    _thread.join();
    for (Followed& f : _files)
        ::close(f.fd);
    ::close(_inotify);
    ::close(_stop);
}

std::optional<Clock::time_point> TraceWatcher::waitSeen(const std::string& serial, const std::string& rgb,
                                                        Seconds timeout) const {
    const std::string wanted = key(serial, eightTimes(rgb));
    std::unique_lock<std::mutex> lock(_mutex);
    std::optional<Clock::time_point> when;
    // Only a hit sets `when`, so a timeout leaves it empty.
    _changed.wait_for(lock, timeout, [&] {
        auto it = _seen.find(wanted);
        if (it != _seen.end())
            when = it->second;
        return when.has_value();
    });
    return when;
}

void TraceWatcher::run() {
    pollfd fds[2] = {{_inotify, POLLIN, 0}, {_stop, POLLIN, 0}};
    char events[4096];
    for (;;) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // The stop signal is checked before any reading, so appends pending at that moment are
        // dropped.
        if (fds[1].revents)
            return;
        // The events only say that something was appended; every file is read from where it stopped.
        while (::read(_inotify, events, sizeof events) > 0) {
        }
        for (Followed& f : _files)
            readNew(f);
    }
}

void TraceWatcher::readNew(Followed& f) {
    char buffer[65536];
    for (;;) {
        // pread at the saved offset ignores the descriptor's own position; the loop repeats until
        // nothing more is available.
        const ssize_t n = ::pread(f.fd, buffer, sizeof buffer, f.offset);
        if (n <= 0)
            return;
        // Every line completed by one chunk gets the time that chunk was read.
        const auto when = Clock::now();
        f.offset += n;
        f.partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = f.partial.find('\n', start)) != std::string::npos; start = end + 1)
            take(f.partial.substr(start, end - start), when);
        // Keeps an unterminated tail for the next chunk; for example "a\nbc" takes "a" and keeps
        // "bc".
        f.partial.erase(0, start);
    }
}

void TraceWatcher::take(const std::string& line, Clock::time_point when) {
    const auto blank = line.find(' ');
    // Lines without a blank, or whose text after the blank does not begin with the colour command,
    // are ignored.
    if (blank == std::string::npos || line.compare(blank + 1, colourReport.size(), colourReport) != 0)
        return;
    // The 48 digits after the command; substr yields fewer when the line is shorter.
    const std::string colour = line.substr(blank + 1 + colourReport.size(), colourDigits);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // emplace leaves an existing entry alone, so a repeated report keeps the time of its first
        // read.
        _seen.emplace(key(line.substr(0, blank), colour), when);
    }
    _changed.notify_all();
}

}  // namespace glint::bench
