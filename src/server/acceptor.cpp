#include "acceptor.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <iostream>

namespace glint::server {

using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

// Errors that pass once connections close or memory frees up; the waiting peer stays in the backlog.
bool passing(const error_code& error)
{
    namespace e = boost::asio::error;
    return error == e::no_descriptors || error == e::no_buffer_space || error == e::no_memory ||
           error == e::connection_aborted || error == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

std::unique_ptr<tcp::acceptor> openAcceptor(boost::asio::io_context& io, const std::string& address, int port)
{
    tcp::endpoint endpoint(tcp::v4(), static_cast<uint16_t>(port));
    if (!address.empty()) {
        // The first address the name resolves to, as a client connecting by that name would try first.
        tcp::resolver resolver(io);
        endpoint = resolver.resolve(address, std::to_string(endpoint.port()), tcp::resolver::numeric_service)
                       .begin()
                       ->endpoint();
    }
    auto a = std::make_unique<tcp::acceptor>(io);
    a->open(endpoint.protocol());
    a->set_option(tcp::acceptor::reuse_address(true));
    a->bind(endpoint);
    a->listen(boost::asio::socket_base::max_listen_connections);
    return a;
}

// Messages end in a plain line feed (the error stream flushes each write anyway): std::endl looks up the
// stream's locale facet, which a sanitizer cannot check while the process is out of descriptors.
bool AcceptGuard::admit(tcp::socket& socket, std::size_t open, std::size_t most)
{
    _failing = false;
    if (open < most) {
        _refusing = false;
        return true;
    }
    if (!_refusing)
        std::cerr << _prefix << "connection refused: " << open << " connections are open, the most allowed\n";
    _refusing = true;
    error_code ignored;
    socket.close(ignored);
    return false;
}

bool AcceptGuard::failed(const error_code& error)
{
    const bool passes = passing(error);
    if (!_failing || !passes)
        std::cerr << _prefix << "accept error " << error.message() << "\n";
    _failing = passes;
    return passes;
}

void AcceptGuard::retryLater(boost::asio::io_context& io, std::function<void()> accept)
{
    auto timer = std::make_shared<boost::asio::steady_timer>(io, std::chrono::milliseconds(100));
    timer->async_wait([timer, accept = std::move(accept)](const error_code&) { accept(); });
}

}  // namespace glint::server
