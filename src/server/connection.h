// One accepted connection of the command port.
#pragma once

#include "request_handler.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace glint::server {

/// A connection's socket, input buffer and reply being sent; owned by its pending read or write, so it
/// lives as long as the peer is served. Runs on the loop thread only.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    /// An unconnected socket on `io`; lines go to `handler` (not owned, outlives every connection).
    Connection(boost::asio::io_context& io, RequestHandler& handler);
    /// The socket the acceptor fills.
    boost::asio::ip::tcp::socket& socket() { return _socket; }
    /// Starts serving: read a line, run it, write its reply, read the next line.
    void start();

private:
    void readLine();
    void onLine(const boost::system::error_code& error, std::size_t length);
    void finish(CommandResult result);

    boost::asio::ip::tcp::socket _socket;
    boost::asio::streambuf _buffer;
    RequestHandler& _handler;
    std::string _reply;
    /// This peer asked for status lines ("replies on"): commands without a reply of their own answer one.
    bool _statusLines = false;
};

}  // namespace glint::server
