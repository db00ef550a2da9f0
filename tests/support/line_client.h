// A blocking TCP client of a line protocol for end-to-end tests: send bytes, read replies made of
// lines closed by an empty line. Every wait is bounded; a wait that runs out throws.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace glint::test {

/// One connection to 127.0.0.1.
class LineClient {
public:
    using Ms = std::chrono::milliseconds;

    /// Connects to 127.0.0.1:`port`; throws when the connection is refused.
    explicit LineClient(int port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0)
            throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Small writes go out at once: a command never waits for the ack of the one before.
        int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::string reason = std::strerror(errno);
            ::close(_fd);
            throw std::runtime_error("connect to port " + std::to_string(port) + ": " + reason);
        }
    }
    ~LineClient() { close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    /// Sends `text` as it is (add the line feed yourself); throws when the connection fails.
    void send(const std::string& text)
    {
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::send(_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send: " + std::string(std::strerror(errno)));
            done += static_cast<std::size_t>(n);
        }
    }

    /// Reads one line (without its line feed); throws after `timeout` or when the peer closes first.
    std::string readLine(Ms timeout = Ms(10000))
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        std::size_t at;
        while ((at = _pending.find('\n')) == std::string::npos) {
            if (!fill(end))
                throw std::runtime_error("connection closed; unfinished text: " + _pending);
        }
        std::string line = _pending.substr(0, at);
        _pending.erase(0, at + 1);
        return line;
    }

    /// Reads one reply: its lines up to the empty line that closes it (not included).
    std::vector<std::string> readReply(Ms timeout = Ms(10000))
    {
        std::vector<std::string> lines;
        for (std::string line = readLine(timeout); !line.empty(); line = readLine(timeout))
            lines.push_back(line);
        return lines;
    }

    /// Sends `command` and a line feed, then reads its reply.
    std::vector<std::string> ask(const std::string& command, Ms timeout = Ms(10000))
    {
        send(command + "\n");
        return readReply(timeout);
    }

    /// Bytes received but not yet taken as lines.
    const std::string& pending() const { return _pending; }

    /// Closes the connection.
    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    // Appends what arrives before `end` to _pending; false when the peer closed, throws when the time ran out.
    bool fill(std::chrono::steady_clock::time_point end)
    {
        auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now()).count();
        pollfd p{_fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            throw std::runtime_error("timed out waiting for the peer; unfinished text: " + _pending);
        char chunk[65536];
        ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        _pending.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int _fd = -1;
    std::string _pending;
};

}  // namespace glint::test
