/*
 * Talks to the glint server's line-based command port over one non-blocking TCP socket. The
 * constructor connects and turns status lines on. run() sends one command, then reads either a
 * single status line or a listing ended by an empty line, using send() and readLine(). Each call
 * to those two gets its own deadline of _timeout, and readLine keeps a buffer of bytes received
 * past the last line. shown() runs the shown command, and parseShown turns its listing into bars.
 */
#include "server_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

namespace glint::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

const char* const blanks = " \t\n\r\v\f";

std::string firstWord(const std::string& line)
{
    auto start = line.find_first_not_of(blanks);
    if (start == std::string::npos)
        return "";
    return line.substr(start, line.find_first_of(blanks, start) - start);
}

bool isListingCommand(const std::string& word)
{
    static const std::set<std::string> listings{"devices", "dump", "shown", "anims", "wlist"};
    // These commands are read as listings ended by an empty line rather than as a status line; any
    // word starting with 'h' is read as one too.
    return (!word.empty() && word[0] == 'h') || listings.count(word) > 0;
}

bool isStatusLine(const std::string& line)
{
    return line == "ok" || line.rfind("error: ", 0) == 0;
}

// Waits for `events` on `fd` until `end`; false when the time ran out.
bool waitFor(int fd, short events, Clock::time_point end)
{
    for (;;) {
        // The remaining time is recomputed every round, so restarts after EINTR never stretch the
        // deadline. Any reported event, errors and hang-ups included, counts as ready, and the
        // caller's next read or write then reports the failure.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

int connectTo(const Endpoint& server, std::chrono::milliseconds timeout)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(server.port);
    if (int rc = ::getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw LinkError("cannot resolve " + server.host + ": " + gai_strerror(rc), false);
    std::string reason = "no address";
    int fd = -1;
    // Addresses are tried in getaddrinfo's order until one connects; reason keeps the last failure
    // for the error message.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        int error = rc == 0 ? 0 : errno;
        // A non-blocking connect usually reports EINPROGRESS. ETIMEDOUT stands unless the socket
        // becomes writable in time; SO_ERROR then gives the real outcome, 0 on success.
        if (error == EINPROGRESS) {
            error = ETIMEDOUT;
            if (waitFor(fd, POLLOUT, Clock::now() + timeout)) {
                socklen_t size = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            }
        }
        if (error != 0) {
            reason = std::strerror(error);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0)
        throw LinkError("cannot connect to " + server.host + ":" + port + ": " + reason, false);
    // Command lines are small and each waits for its answer: send them at once.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

std::vector<BarShown> parseShown(const std::string& reply)
{
    std::vector<BarShown> bars;
    std::istringstream lines(reply);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        BarShown bar;
        std::string presence, extra;
        // Each line needs exactly four words, e.g. "A1B2 present <48 lower-case hex digits> 200",
        // and a single bad line rejects the whole reply.
        bool ok = static_cast<bool>(words >> bar.serial >> presence >> bar.color48 >> bar.brightness) &&
                  !(words >> extra) && (presence == "present" || presence == "gone") &&
                  // The serial becomes a topic level and part of Home Assistant's ids.
                  std::all_of(bar.serial.begin(), bar.serial.end(), [](unsigned char c) { return std::isalnum(c); }) &&
                  bar.color48.size() == 48 &&
                  bar.color48.find_first_not_of("0123456789abcdef") == std::string::npos && bar.brightness >= 0 &&
                  bar.brightness <= 255;
        if (!ok)
            throw std::runtime_error("unexpected line in the shown reply: " + line.substr(0, 256));
        bar.present = presence == "present";
        bars.push_back(bar);
    }
    return bars;
}

ServerLink::ServerLink(const Endpoint& server, std::chrono::milliseconds timeout)
    : _fd(connectTo(server, timeout)), _timeout(timeout)
{
    try {
        Reply reply = run("replies on");
        // Only exactly "ok\n" is accepted. The descriptor is closed in the handler because a
        // constructor that throws never reaches the destructor.
        if (reply.text != "ok\n")
            throw LinkError("the server did not turn status lines on: " + reply.text.substr(0, 256), true);
    } catch (...) {
        ::close(_fd);
        throw;
    }
}

ServerLink::~ServerLink()
{
    ::close(_fd);
}

void ServerLink::send(const std::string& bytes)
{
    auto end = Clock::now() + _timeout;
    for (std::size_t done = 0; done < bytes.size();) {
        // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE. One deadline covers the
        // whole message, however many partial writes it takes.
        ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(_fd, POLLOUT, end))
            continue;
        throw LinkError(std::string("write to the server failed: ") + (n < 0 ? std::strerror(errno) : "timed out"),
                        false);
    }
}

std::string ServerLink::readLine()
{
    auto end = Clock::now() + _timeout;
    std::size_t at;
    // One recv may bring several lines, so bytes after the first newline stay in _pending for the
    // next call. The deadline applies per line.
    while ((at = _pending.find('\n')) == std::string::npos) {
        if (!waitFor(_fd, POLLIN, end))
            throw LinkError("the server did not answer in time", true);
        char chunk[65536];
        ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n == 0)
            throw LinkError("the server closed the connection", true);
        // An EAGAIN after a ready poll just loops back to wait again.
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            throw LinkError(std::string("read from the server failed: ") + std::strerror(errno), true);
        if (n > 0)
            _pending.append(chunk, static_cast<std::size_t>(n));
    }
    std::string line = _pending.substr(0, at + 1);
    _pending.erase(0, at + 1);
    return line;
}

Reply ServerLink::run(const std::string& line)
{
    send(line + "\n");
    Reply reply;
    std::string first = readLine();
    reply.text = first;
    // A status line is told from a listing by the command's name first; a listing command this bridge does
    // not know is still recognised because no listing line reads "ok" or "error: ...".
    std::string body = first.substr(0, first.size() - 1);
    // Example: "shown" reads on until the empty line, while a command outside the list answered
    // "ok\n" stops after that line. A first line that is itself empty ends a listing at once.
    reply.listing = isListingCommand(firstWord(line)) || !isStatusLine(body);
    if (reply.listing) {
        for (std::string next = first; next != "\n";) {
            next = readLine();
            reply.text += next;
        }
    }
    return reply;
}

std::vector<BarShown> ServerLink::shown()
{
    Reply reply = run("shown");
    if (!reply.listing)
        throw std::runtime_error("unexpected answer to shown: " + reply.text.substr(0, 256));
    // The last character is the newline of the terminating empty line. Dropping it keeps getline
    // from producing an empty line, which parseShown would reject; an empty listing yields no
    // bars.
    return parseShown(reply.text.substr(0, reply.text.size() - 1));
}

}  // namespace glint::mqtt
