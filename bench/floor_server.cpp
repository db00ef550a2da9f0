// The floor of the load tool: a line server on the same Asio road as the command server (one event
// loop, async accept, async read-until-line-feed into an unbounded streambuf, one asynchronous write of
// the whole reply before the connection's next read), doing no work of its own. Every line is answered with one empty line, the shortest reply
// of the command protocol. Usage: glint-floor [-p port]; SIGINT or SIGTERM stops it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

boost::asio::io_context io;
std::unique_ptr<tcp::acceptor> acceptor;

struct Connection {
    Connection() : socket(io), buffer(std::numeric_limits<uint32_t>::max()) {}
    tcp::socket socket;
    boost::asio::streambuf buffer;
    std::string reply;
};
using ConnectionPtr = std::shared_ptr<Connection>;

void queueRead(const ConnectionPtr& c);

void readLine(const ConnectionPtr& c, std::size_t len, const error_code& error) {
    if (error)
        return;
    auto begin = boost::asio::buffers_begin(c->buffer.data());
    std::string line(begin, begin + (len - 1));
    c->buffer.consume(len);
    c->reply = "\n";
    boost::asio::async_write(c->socket, boost::asio::buffer(c->reply), [c](const error_code& written, std::size_t) {
        if (written)
            return;
        c->reply.clear();
        queueRead(c);
    });
}

void queueRead(const ConnectionPtr& c) {
    boost::asio::async_read_until(c->socket, c->buffer, '\n',
                                  [c](const error_code& error, std::size_t len) { readLine(c, len, error); });
}

void queueAccept() {
    auto c = std::make_shared<Connection>();
    acceptor->async_accept(c->socket, [c](const error_code& error) {
        if (error)
            return;
        queueRead(c);
        queueAccept();
    });
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    if (argc == 3 && std::string(argv[1]) == "-p")
        port = static_cast<int>(std::strtol(argv[2], nullptr, 0));
    std::signal(SIGPIPE, SIG_IGN);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([](const error_code&, int) { io.stop(); });

    tcp::endpoint endpoint(tcp::v4(), static_cast<uint16_t>(port));
    acceptor = std::make_unique<tcp::acceptor>(io);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen(boost::asio::socket_base::max_listen_connections);
    queueAccept();
    // The command server's listening line, so that one start-up reader serves both.
    std::cerr << "listening on stdin and tcp " << acceptor->local_endpoint().port()
              << " . Type help for command list." << std::endl;
    io.run();
    return 0;
}
