#include "server.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>

namespace glint::server {

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

/// One accepted connection: its socket and its input buffer, owned by the pending read.
struct Connection {
    Connection() : socket(io), buffer(std::numeric_limits<uint32_t>::max()) {}
    Socket socket;
    boost::asio::streambuf buffer;
};
using ConnectionPtr = std::shared_ptr<Connection>;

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

// Runs one line; returns false when the connection must be dropped. Whatever a command throws is reported
// here so that one bad command never ends the loop or the connection.
bool runLine(Connection& c, const std::string& line)
{
    try {
        processCommand(line, c.socket);
    } catch (const ReplyError& e) {
        std::cerr << "reply not written, dropping the connection: " << e.what() << std::endl;
        return false;
    } catch (const std::exception& e) {
        std::cerr << "command failed: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "command failed: unknown error" << std::endl;
    }
    return true;
}

void readMsg(const ConnectionPtr& c, std::size_t len, const error_code& error)
{
    if (error) {
        std::cerr << "connection lost: " << error.message() << std::endl;
        return;
    }
    if (runLine(*c, takeLine(c->buffer, len)))
        queueRead(c);
}

void acceptOne(const ConnectionPtr& c, const error_code& error);

void queueAccept()
{
    auto c = std::make_shared<Connection>();
    acceptor->async_accept(c->socket, [c](const error_code& error) { acceptOne(c, error); });
}

void acceptOne(const ConnectionPtr& c, const error_code& error)
{
    if (error) {
        std::cerr << "accept error " << error.message() << std::endl;
        return;
    }
    queueRead(c);
    queueAccept();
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
