#include "connection.h"

#include "replies.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <iostream>
#include <limits>

namespace glint::server {

using boost::system::error_code;

Connection::Connection(boost::asio::io_context& io, RequestHandler& handler)
    : _socket(io), _buffer(std::numeric_limits<uint32_t>::max()), _handler(handler)
{
}

void Connection::start()
{
    readLine();
}

void Connection::readLine()
{
    boost::asio::async_read_until(_socket, _buffer, '\n',
                                  [self = shared_from_this()](const error_code& error, std::size_t length) {
                                      self->onLine(error, length);
                                  });
}

void Connection::onLine(const error_code& error, std::size_t length)
{
    if (error) {
        std::cerr << "connection lost: " << error.message() << "\n";
        return;
    }
    auto begin = boost::asio::buffers_begin(_buffer.data());
    std::string line(begin, begin + static_cast<std::ptrdiff_t>(length - 1));
    _buffer.consume(length);
    // Nothing else is read from this connection until the line's outcome is in: its commands run in order.
    _handler.handle(line, [self = shared_from_this()](CommandResult result) { self->finish(std::move(result)); });
}

// The reply goes out whole before the next line of this connection is read, but without holding the
// loop: a client that does not read its replies stalls only itself.
void Connection::finish(CommandResult result)
{
    if (result.replies)
        _statusLines = *result.replies;
    if (_statusLines && wantsStatusLine(result))
        result.reply = statusLine(result);
    if (result.reply.empty()) {
        readLine();
        return;
    }
    _reply = std::move(result.reply);
    boost::asio::async_write(_socket, boost::asio::buffer(_reply),
                             [self = shared_from_this()](const error_code& error, std::size_t) {
                                 if (error) {
                                     std::cerr << "reply not written, dropping the connection: " << error.message()
                                               << "\n";
                                     return;
                                 }
                                 self->_reply.clear();
                                 self->readLine();
                             });
}

}  // namespace glint::server
