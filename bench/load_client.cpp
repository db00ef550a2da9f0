/*
 * Implements loopback connections whose every wait is bounded, and the load patterns built on
 * them. Connection puts its socket in non-blocking mode and waits through poll, so send and
 * awaitReplies stop at a deadline, and ReplyCounter keeps counting correctly when a read splits a
 * reply. roundTrips, pipelined and silentLines each return a Tally of counts and times, and
 * merging tallies keeps each run's rate for a median. The remaining functions read /proc for CPU
 * time, resident size, processor and load, and quantile gives nearest-rank percentiles.
 */
#include "load_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace glint::bench {

namespace {

using boost::asio::ip::tcp;

// Lines go out in blocks of this many, so pipelined and silentLines count sent lines in steps of
// 64.
constexpr std::size_t linesPerWrite = 64;
// The wait for each single reply in round trips, and the grace period the pipelined reader gets
// after its window.
const Seconds replyTimeout(10);
const Seconds sendTimeout(30);

tcp::endpoint loopback(int port) {
    return tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
}

// Cycles through `lines`, which must not be empty; for example {"a","b"} with count 3 gives
// "a\nb\na\n".
std::string repeated(const std::vector<std::string>& lines, std::size_t count) {
    std::string block;
    for (std::size_t i = 0; i < count; ++i)
        block += lines[i % lines.size()] + '\n';
    return block;
}

Clock::time_point after(Seconds s) { return Clock::now() + std::chrono::duration_cast<Clock::duration>(s); }

// Runs `body(i)` on `n` threads and rethrows the first error any of them raised.
template <class Body>
void onThreads(unsigned n, Body body) {
    // One slot per thread, so each thread stores its error without a lock.
    std::vector<std::exception_ptr> errors(n);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            try {
                body(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    for (auto& t : threads)
        t.join();
    // Rethrown only after all joins; the error chosen is the first in thread order, not the first
    // in time.
    for (auto& e : errors)
        if (e)
            std::rethrow_exception(e);
}

}  // namespace

// A reply ends at two line feeds in a row, and _lineStart carries over between calls, so "x\n"
// followed by "\n" completes one reply across two feeds.
std::size_t ReplyCounter::feed(const char* bytes, std::size_t n) {
    std::size_t replies = 0;
    for (const char* p = bytes; p != bytes + n; ++p) {
        if (*p != '\n') {
            _lineStart = false;
            continue;
        }
        if (_lineStart)
            ++replies;
        _lineStart = true;
    }
    return replies;
}

Connection::Connection(int port) : _socket(_io) {
    // The connect still blocks; non-blocking mode is set only afterwards.
    _socket.connect(loopback(port));
    _socket.set_option(tcp::no_delay(true));
    // Every wait goes through poll with a deadline, so that a peer that stops reading or answering
    // ends the measurement instead of holding it.
    _socket.non_blocking(true);
}

namespace {

// Waits until `fd` is ready for `events` or `deadline` has passed; false on timeout.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so a deadline a fraction of a millisecond away still gets one short poll
        // instead of repeated zero-timeout polls.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        // Any returned event, error or hangup included, counts as ready; the read or write that
        // follows reports the error.
        if (n > 0)
            return true;
        // On EINTR the loop polls again with the remaining time recomputed.
        if (n < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
    }
}

}  // namespace

void Connection::send(const std::string& bytes) {
    const auto deadline = after(sendTimeout);
    for (std::size_t done = 0; done < bytes.size();) {
        boost::system::error_code error;
        done += _socket.write_some(boost::asio::buffer(bytes.data() + done, bytes.size() - done), error);
        if (error == boost::asio::error::would_block) {
            // One deadline covers the whole send, not each separate wait.
            if (!ready(_socket.native_handle(), POLLOUT, deadline))
                throw std::runtime_error("the peer stopped reading");
        } else if (error) {
            throw boost::system::system_error(error);
        }
    }
}

std::size_t Connection::awaitReplies(std::size_t n, Clock::time_point deadline, std::string* text) {
    char chunk[65536];
    std::size_t got = 0;
    // Bytes beyond the nth reply are still read and counted, which is why the result can exceed n.
    while (got < n && ready(_socket.native_handle(), POLLIN, deadline)) {
        boost::system::error_code error;
        const std::size_t k = _socket.read_some(boost::asio::buffer(chunk), error);
        // A readable socket can still have nothing to read; the loop polls again.
        if (error == boost::asio::error::would_block)
            continue;
        // End of stream arrives here as an error and is thrown.
        if (error)
            throw boost::system::system_error(error);
        if (text)
            text->append(chunk, k);
        got += _counter.feed(chunk, k);
    }
    return got;
}

std::string Connection::request(const std::string& line, Seconds timeout) {
    send(line + '\n');
    std::string reply;
    // The reply text can also hold bytes of a following reply when one read brought both.
    if (awaitReplies(1, after(timeout), &reply) < 1)
        throw std::runtime_error("no reply to \"" + line + "\"");
    return reply;
}

double Tally::rate() const {
    // The median of merged run rates when there are any; otherwise count over seconds, and 0 when
    // no time was recorded.
    if (!rates.empty())
        return quantile(rates, 0.5);
    return seconds > 0 ? count / seconds : 0;
}

Tally& Tally::operator+=(const Tally& other) {
    // A plain run adds its own rate as one entry, while a merged tally hands over its whole list,
    // so nested sums keep one entry per run.
    if (other.rates.empty())
        rates.push_back(other.rate());
    else
        rates.insert(rates.end(), other.rates.begin(), other.rates.end());
    count += other.count;
    seconds += other.seconds;
    cpuSeconds += other.cpuSeconds;
    micros.insert(micros.end(), other.micros.begin(), other.micros.end());
    return *this;
}

Tally roundTrips(int port, const std::string& line, unsigned connections, Seconds window, std::size_t maxEach) {
    // All connections open before the clock starts, so connect time stays out of the window.
    std::vector<std::unique_ptr<Connection>> peers;
    for (unsigned i = 0; i < connections; ++i)
        peers.push_back(std::make_unique<Connection>(port));
    std::vector<std::vector<double>> micros(connections);
    std::vector<Clock::time_point> ends(connections);
    const std::string bytes = line + '\n';
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(window);
    onThreads(connections, [&](unsigned i) {
        // A trip started just before the end can finish after it; the loop only checks before
        // sending.
        for (std::size_t n = 0; n < maxEach && Clock::now() < end; ++n) {
            const auto t0 = Clock::now();
            peers[i]->send(bytes);
            if (peers[i]->awaitReplies(1, after(replyTimeout)) < 1)
                throw std::runtime_error("round trip timed out");
            // Latency runs from just before the send to the completion of the reply.
            micros[i].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        ends[i] = Clock::now();
    });
    Tally result;
    for (auto& m : micros)
        result.micros.insert(result.micros.end(), m.begin(), m.end());
    result.count = double(result.micros.size());
    // The duration runs to the last thread's finish, so trips that overran the window are covered.
    result.seconds = Seconds(*std::max_element(ends.begin(), ends.end()) - start).count();
    return result;
}

Tally pipelined(int port, const std::string& line, Seconds window, std::size_t maxCount, std::size_t inFlight) {
    Connection c(port);
    const std::string block = repeated({line}, linesPerWrite);
    std::mutex lock;  // guards sent, received and writerDone between the writer and the reader
    std::condition_variable changed;
    std::size_t sent = 0, received = 0;
    bool writerDone = false;
    std::exception_ptr writerError;

    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(window);
    // Concurrent send and receive on one socket: the writer only writes, the reader only reads.
    std::thread writer([&] {
        try {
            for (;;) {
                {
                    std::unique_lock<std::mutex> l(lock);
                    // The writer waits while one more block would leave more than inFlight lines
                    // unanswered; with inFlight 1024, 1000 sent and none received, 1000 + 64
                    // exceeds 1024, so it waits until replies come or the window ends.
                    changed.wait_until(l, end, [&] { return sent - received + linesPerWrite <= inFlight; });
                    // Checked under the lock after the wait, so a wake-up caused by the window's
                    // end also stops the writer here.
                    if (sent >= maxCount || Clock::now() >= end)
                        break;
                }
                // The send runs without the lock, so the reader can count replies meanwhile.
                c.send(block);
                std::lock_guard<std::mutex> l(lock);
                sent += linesPerWrite;
            }
        } catch (...) {
            writerError = std::current_exception();
        }
        std::lock_guard<std::mutex> l(lock);
        // Set on every exit, normal or thrown, so the reader's loop can end.
        writerDone = true;
    });
    const auto hardEnd = end + std::chrono::duration_cast<Clock::duration>(replyTimeout);
    auto last = start;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(lock);
            if (writerDone && received >= sent)
                break;
        }
        if (Clock::now() >= hardEnd)
            break;
        // Waits of at most 0.1 s let the reader recheck writerDone and the hard end often.
        const std::size_t got = c.awaitReplies(1, std::min(hardEnd, after(Seconds(0.1))));
        if (got) {
            last = Clock::now();
            std::lock_guard<std::mutex> l(lock);
            received += got;
        }
        // Notified on every pass, with or without replies, so the writer rechecks its limit.
        changed.notify_one();
    }
    writer.join();
    if (writerError)
        std::rethrow_exception(writerError);
    // Reached when the hard end came before all replies.
    if (received < sent)
        throw std::runtime_error("pipelined replies missing");
    Tally result;
    result.count = double(received);
    // Timed to the last reply that arrived, not to the window's end.
    result.seconds = Seconds(last - start).count();
    return result;
}

Tally silentLines(int port, const std::vector<std::string>& lines, Seconds window, std::size_t maxCount) {
    Connection c(port);
    const std::string block = repeated(lines, linesPerWrite);
    std::size_t sent = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(window);
    // Sends as fast as the peer takes bytes, never waiting for replies.
    while (sent < maxCount && Clock::now() < end) {
        c.send(block);
        sent += linesPerWrite;
    }
    // The clock is read only after this reply has arrived, so the time covers it.
    c.request("devices", Seconds(60));
    Tally result;
    result.count = double(sent);
    result.seconds = Seconds(Clock::now() - start).count();
    return result;
}

double cpuSeconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0;
    // The first schedstat field is time on CPU in nanoseconds; an unreadable file leaves 0.
    schedstat >> nanoseconds;
    return nanoseconds / 1e9;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    // Scans word by word for the VmRSS label and takes the number after it.
    while (status >> word)
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}

Memory idleConnections(pid_t pid, int port, std::size_t count) {
    Memory m;
    // A full request and a 200 ms pause come before the idle reading.
    Connection(port).request("devices");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m.idle = residentKiB(pid);
    boost::asio::io_context io;
    // Plain sockets that connect and never send anything.
    std::vector<tcp::socket> idle;
    idle.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        idle.emplace_back(io);
        idle.back().connect(loopback(port));
    }
    // Accepts are taken in order, so the server has accepted every idle connection (and queued its
    // read) before it answers on a later one.
    Connection(port).request("devices");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m.loaded = residentKiB(pid);
    return m;
}

// Nearest rank on a sorted copy: 10 samples with q 0.5 give rank 5, the fifth smallest; q 0 gives
// the smallest and q 1 the largest.
double quantile(std::vector<double> samples, double q) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(std::ceil(q * double(samples.size()))) ;
    return samples[std::min(samples.size() - 1, at == 0 ? 0 : at - 1)];
}

namespace {

// The first line that starts with `key`, the very first line for an empty key, "" when none
// matches or the file cannot be read.
std::string firstLine(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (key.empty() || line.rfind(key, 0) == 0)
            return line;
    return "";
}

}  // namespace

std::string programDir() {
    char path[4096];
    // readlink does not terminate the string, so its returned length is used instead.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    const std::string exe(path, static_cast<std::size_t>(n));
    // With no slash, rfind gives npos and the whole path comes back.
    return exe.substr(0, exe.rfind('/'));
}

std::string machine() {
    std::string cpu = firstLine("/proc/cpuinfo", "model name");
    // Drops everything up to the colon and the blank after it; the whole line is kept when there
    // is no colon.
    cpu = cpu.substr(cpu.find(':') == std::string::npos ? 0 : cpu.find(':') + 2);
    return cpu + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

std::string loadAverage() {
    std::istringstream in(firstLine("/proc/loadavg", ""));
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace glint::bench
