#include "connection.h"

#include "replies.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <iostream>
#include <string_view>
#include <utility>

namespace glint::server {

using boost::system::error_code;

// The buffer's maximum holds the longest line and its line feed: a read that fills it without a line
// feed fails, and the connection is dropped instead of the buffer growing with the line.
Connection::Connection(boost::asio::io_context& io, RequestHandler& handler, const Settings& settings,
                       ConnectionCount count)
    : _socket(io),
      _buffer(settings.maxLine + 1),
      _handler(handler),
      _maxLine(settings.maxLine),
      _quiet(settings.quiet),
      _count(std::move(count))
{
}

Connection::~Connection()
{
    if (_counted)
        --*_count;
}

void Connection::start()
{
    ++*_count;
    _counted = true;
    readLine();
}

void Connection::readLine()
{
    _buffer.consume(std::exchange(_lineInBuffer, 0));
    boost::asio::async_read_until(_socket, _buffer, '\n',
                                  [self = shared_from_this()](const error_code& error, std::size_t length) {
                                      self->onLine(error, length);
                                  });
}

void Connection::onLine(const error_code& error, std::size_t length)
{
    if (error == boost::asio::error::not_found) {
        std::cerr << "connection dropped: its line passed " << _maxLine << " bytes (" << _buffer.size()
                  << " bytes without a line feed)\n";
        return;
    }
    if (error) {
        if (!(_quiet && error == boost::asio::error::eof))
            std::cerr << "connection lost: " << error.message() << "\n";
        return;
    }
    // The handler reads the line where it lies (the buffer is one block) and copies it once, into the
    // stream its command reads words from; the buffer lets go of it when the next read is queued.
    const std::string_view line(static_cast<const char*>(_buffer.data().data()), length - 1);
    _lineInBuffer = length;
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
