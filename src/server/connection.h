// One accepted connection of the command port.
#pragma once

#include "request_handler.h"
#include "settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace glint::server {

/// Number of connections being served, shared by the server and its connections: a connection may be
/// destroyed with the loop's pending handlers, after the server's other parts.
using ConnectionCount = std::shared_ptr<std::size_t>;

/// A connection's socket, input buffer and reply being sent; owned by its pending read or write, so it
/// lives as long as the peer is served. Runs on the loop thread only.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    /// An unconnected socket on `io`; lines go to `handler` (not owned, outlives every connection). A line
    /// longer than settings.maxLine drops the connection, so its buffer never holds more than that line.
    Connection(boost::asio::io_context& io, RequestHandler& handler, const Settings& settings, ConnectionCount count);
    /// Leaves the count when it was served.
    ~Connection();
    /// The socket the acceptor fills.
    boost::asio::ip::tcp::socket& socket() { return _socket; }
    /// Starts serving and joins the count: read a line, run it, write its reply, read the next line.
    void start();

private:
    void readLine();
    void onLine(const boost::system::error_code& error, std::size_t length);
    void finish(CommandResult result);

    boost::asio::ip::tcp::socket _socket;
    boost::asio::streambuf _buffer;
    RequestHandler& _handler;
    std::string _reply;
    std::size_t _lineInBuffer = 0;  ///< bytes of the line being run, left in the buffer until the next read
    const std::size_t _maxLine;
    const bool _quiet;
    ConnectionCount _count;
    bool _counted = false;
    /// This peer asked for status lines ("replies on"): commands without a reply of their own answer one.
    bool _statusLines = false;
};

}  // namespace glint::server
