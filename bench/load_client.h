// The client side of the load tool: blocking connections to 127.0.0.1 and the measurements made
// over them. Every loop ends at a count or a deadline, whichever comes first.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace glint::bench {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

/// Counts replies in a byte stream cut anywhere: a reply ends with an empty line.
class ReplyCounter {
public:
    /// Reads `n` more bytes; returns how many replies they completed.
    std::size_t feed(const char* bytes, std::size_t n);

private:
    bool _lineStart = true;
};

/// One connection to 127.0.0.1 on its own io_context; every wait is bounded.
class Connection {
public:
    /// Connects, blocking, to 127.0.0.1:`port` with TCP_NODELAY; throws on failure.
    explicit Connection(int port);
    /// Sends all of `bytes`; throws when the connection fails or the peer takes nothing for 30 s.
    void send(const std::string& bytes);
    /// Reads until at least `n` replies have arrived or `deadline` passed; returns the replies completed
    /// (more than `n` when they came in one read). The bytes read are appended to `text` when given.
    std::size_t awaitReplies(std::size_t n, Clock::time_point deadline, std::string* text = nullptr);
    /// Sends `line` and a line feed and waits up to `timeout` for one reply; returns it, throws on timeout.
    std::string request(const std::string& line, Seconds timeout = Seconds(10));

private:
    boost::asio::io_context _io;
    boost::asio::ip::tcp::socket _socket;
    ReplyCounter _counter;
};

/// What a run counted, over how long, and (for round trips) the time of each in microseconds.
/// Runs add up, so that short runs taken in turn with the floor's make one figure.
struct Tally {
    double count = 0;
    double seconds = 0;
    std::vector<double> micros;
    std::vector<double> rates;  ///< counted per second in each run added
    double cpuSeconds = 0;      ///< CPU time the measured process spent, when booked by the caller
    /// CPU seconds per counted item.
    double cpuPerCount() const { return count > 0 ? cpuSeconds / count : 0; }
    /// The median of the runs' rates: a run that met a burst of other work on the machine moves it little.
    double rate() const;
    /// Adds the counts, times, samples and rates of `other` (a single run counts as its own rate).
    Tally& operator+=(const Tally& other);
};

/// `connections` threads, each on its own connection, send `line` and wait for its reply, over and over,
/// until `window` has passed or `maxEach` round trips each; counts replies.
Tally roundTrips(int port, const std::string& line, unsigned connections, Seconds window, std::size_t maxEach);

/// One connection streams `line` while a second thread reads the replies, at most `inFlight` unanswered,
/// over `window` or `maxCount` lines; counts replies.
Tally pipelined(int port, const std::string& line, Seconds window, std::size_t maxCount, std::size_t inFlight = 1024);

/// One connection streams lines that get no reply (cycling through `lines`) for `window` or `maxCount` lines,
/// then one "devices"; counts the lines, timed up to the arrival of that reply.
Tally silentLines(int port, const std::vector<std::string>& lines, Seconds window, std::size_t maxCount);

/// CPU time process `pid`'s main thread has run so far, in seconds (from /proc schedstat), 0 when unreadable.
double cpuSeconds(pid_t pid);

/// Resident set size of process `pid` in KiB (VmRSS), 0 when unreadable.
long residentKiB(pid_t pid);

/// The server's resident size idle and with `count` idle connections, in KiB.
struct Memory {
    long idle = 0;
    long loaded = 0;
    /// KiB per idle connection.
    double perConnection(std::size_t count) const { return double(loaded - idle) / double(count); }
};

/// Opens `count` idle connections to the server `pid` on `port`, makes sure it has accepted them all,
/// and measures its resident size before and while they are open.
Memory idleConnections(pid_t pid, int port, std::size_t count);

/// The value below which fraction `q` (0 to 1) of `samples` lie; 0 for no samples.
double quantile(std::vector<double> samples, double q);

/// The directory of the running program (from /proc/self/exe), "." when unknown.
std::string programDir();

/// The processor's model name and the number of cores, for the head of a table.
std::string machine();

/// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string loadAverage();

}  // namespace glint::bench
