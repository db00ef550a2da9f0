// The TCP client of a running server: one "devices" exchange at connect, then one
// "color" line per colour state. Every call is synchronous; the io_context runs only inside a
// write, on the caller's thread, to bound it in time.
#include <glint/libclient.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <iostream>
#include <istream>
#include <mutex>

namespace glint {

namespace asio = boost::asio;
using asio::ip::tcp;

class NetClientImpl {
public:
    asio::io_context io;              ///< owns the socket and the resolver
    tcp::socket s{io};                ///< the connection; closed until connect
    std::vector<std::string> devices; ///< serials in the server's order, appended by every connect
    std::chrono::milliseconds timeout = NetClient::defaultTimeout;  ///< bound of one write; zero: none
    /// Guards `s`, `io` and `timeout`: animation threads of several widgets call setColor at once, and
    /// lines written by two of them at the same time could reach the server interleaved.
    std::mutex lock;

    /// Writes all of `bytes` within `timeout`; the caller holds `lock`.
    void writeAll(const std::string& bytes);
};

void NetClientImpl::writeAll(const std::string& bytes) {
    if (timeout.count() <= 0) {
        asio::write(s, asio::buffer(bytes));
        return;
    }
    boost::system::error_code result = asio::error::would_block;
    asio::async_write(s, asio::buffer(bytes), [&result](const boost::system::error_code& ec, std::size_t) { result = ec; });
    io.restart();
    io.run_for(timeout);
    if (result == asio::error::would_block) {
        // Part of the line may have left: closing makes sure nothing is written after it, and the
        // aborted handler must run before `result` goes out of scope.
        s.close();
        io.restart();
        io.run();
        throw boost::system::system_error(asio::error::timed_out);
    }
    if (result)
        throw boost::system::system_error(result);
}

NetClient::NetClient() : _p(new NetClientImpl) {}

NetClient::~NetClient() { delete _p; }

void NetClient::connect(const std::string& host, const std::string& port) {
    std::lock_guard<std::mutex> guard(_p->lock);
    tcp::resolver resolver(_p->io);
    // No flags: every address family is listed, so "localhost" reaches an IPv4-only server
    // after its IPv6 address refuses.
    auto endpoints = resolver.resolve(host, port, tcp::resolver::flags());
    // Closes the socket before each attempt and throws the error of the last one.
    asio::connect(_p->s, endpoints);

    _p->writeAll("devices\n");

    asio::streambuf input;
    std::istream lines(&input);
    for (;;) {
        asio::read_until(_p->s, input, '\n');
        std::string line;
        std::getline(lines, line);
        if (line.empty())
            break;
        std::cerr << "got '" << line << '\n';
        _p->devices.push_back(std::move(line));
    }
    std::cerr << "finished\n";
}

const std::vector<std::string>& NetClient::devices() { return _p->devices; }

void NetClient::setColor(const std::string& device, const DeviceColor& color) {
    // The server takes the brightness from the line; the colour's own brightness is not sent.
    const std::string line = "color " + color.toString() + " 255 " + device + '\n';
    std::lock_guard<std::mutex> guard(_p->lock);
    _p->writeAll(line);
}

void NetClient::setTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> guard(_p->lock);
    _p->timeout = timeout;
}

}  // namespace glint
