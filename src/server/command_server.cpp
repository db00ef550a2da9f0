#include "server.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <string>

namespace glint::server {

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

/// One accepted connection: its socket, its input buffer and the reply being sent, owned by the pending
/// read or write.
struct Connection {
    Connection() : socket(io), buffer(std::numeric_limits<uint32_t>::max()) {}
    Socket socket;
    boost::asio::streambuf buffer;
    std::string reply;
};
using ConnectionPtr = std::shared_ptr<Connection>;

/// The reply of the command running now and the connection it goes to; used on the loop thread only.
struct ReplyCollector {
    const Socket* socket = nullptr;
    std::string text;
};
ReplyCollector collector;

void readMsg(const ConnectionPtr& c, std::size_t len, const error_code& error);

void queueRead(const ConnectionPtr& c)
{
    boost::asio::async_read_until(c->socket, c->buffer, '\n',
                                  [c](const error_code& error, std::size_t len) { readMsg(c, len, error); });
}

std::string takeLine(boost::asio::streambuf& buffer, std::size_t len)
{
    auto begin = boost::asio::buffers_begin(buffer.data());
    std::string line(begin, begin + (len - 1));
    buffer.consume(len);
    return line;
}

// Runs one line and returns its reply. Whatever a command throws is reported here so that one bad
// command never ends the loop or the connection.
std::string runLine(Connection& c, const std::string& line)
{
    collector = {&c.socket, {}};
    try {
        processCommand(line, c.socket);
    } catch (const std::exception& e) {
        std::cerr << "command failed: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "command failed: unknown error" << "\n";
    }
    collector.socket = nullptr;
    return std::move(collector.text);
}

// The reply goes out whole before the next line of this connection is read, but without holding the
// loop: a client that does not read its replies stalls only itself.
void sendReply(const ConnectionPtr& c)
{
    boost::asio::async_write(c->socket, boost::asio::buffer(c->reply), [c](const error_code& error, std::size_t) {
        if (error) {
            std::cerr << "reply not written, dropping the connection: " << error.message() << "\n";
            return;
        }
        c->reply.clear();
        queueRead(c);
    });
}

void readMsg(const ConnectionPtr& c, std::size_t len, const error_code& error)
{
    if (error) {
        std::cerr << "connection lost: " << error.message() << "\n";
        return;
    }
    c->reply = runLine(*c, takeLine(c->buffer, len));
    if (c->reply.empty())
        queueRead(c);
    else
        sendReply(c);
}

void acceptOne(const ConnectionPtr& c, const error_code& error);

void queueAccept()
{
    auto c = std::make_shared<Connection>();
    acceptor->async_accept(c->socket, [c](const error_code& error) { acceptOne(c, error); });
}

// Messages end in a plain line feed (the error stream flushes each write anyway): std::endl looks up the
// stream's locale facet, which a sanitizer cannot check while the process is out of descriptors.

// Errors that pass once connections close or memory frees up; the waiting peer stays in the backlog.
bool passing(const error_code& error)
{
    namespace e = boost::asio::error;
    return error == e::no_descriptors || error == e::no_buffer_space || error == e::no_memory ||
           error == e::connection_aborted || error == boost::system::errc::too_many_files_open_in_system;
}

// Retrying at once would spin on the same error: the next accept waits a little.
void retryAccept()
{
    auto timer = std::make_shared<boost::asio::steady_timer>(io, std::chrono::milliseconds(100));
    timer->async_wait([timer](const error_code&) { queueAccept(); });
}

void acceptOne(const ConnectionPtr& c, const error_code& error)
{
    // One report per run of failures, however long the shortage lasts.
    static bool failing = false;
    if (!error) {
        failing = false;
        queueRead(c);
        queueAccept();
        return;
    }
    const bool passes = passing(error);
    if (!failing || !passes)
        std::cerr << "accept error " << error.message() << "\n";
    failing = passes;
    if (passes)
        retryAccept();
}

}  // namespace

int startListener(int port)
{
    tcp::endpoint endpoint(tcp::v4(), static_cast<uint16_t>(port));
    auto a = std::make_unique<tcp::acceptor>(io);
    a->open(endpoint.protocol());
    a->set_option(tcp::acceptor::reuse_address(true));
    a->bind(endpoint);
    a->listen(boost::asio::socket_base::max_listen_connections);
    acceptor = std::move(a);
    int bound = acceptor->local_endpoint().port();
    queueAccept();
    return bound;
}

void writeReply(Socket& so, const std::string& reply)
{
    if (collector.socket == &so) {
        collector.text += reply;
        return;
    }
    error_code error;
    boost::asio::write(so, boost::asio::buffer(reply), error);
    if (error)
        throw ReplyError(error.message());
}

std::string listReply(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string reply;
    for (const auto& [name, description] : entries)
        reply += name + ' ' + description + '\n';
    return reply + '\n';
}

}  // namespace glint::server
