#include "server.h"

#include "connection.h"
#include "debug.h"
#include "null_client.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>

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

// The signals are installed before the listening line appears, so that a signal sent as soon as the
// server is reachable already stops it in order; the loop runs the handler, which is async-signal-safe.
Server::Server(int fakeDevices, Settings settings)
    : _signals(_io, SIGINT, SIGTERM),
      _client(makeClient(fakeDevices)),
      _group(std::make_unique<glint::Group>(*_client, _client->devices())),
      _rescanner(fakeDevices == -1 ? std::make_unique<Rescanner>(_registry, *_group, settings.rescanInterval)
                                   : nullptr),
      _settings(settings),
      _handler(_io, _registry, *_client, _rescanner.get(), *_group, _widgets, _settings)
{
    _signals.async_wait([this](const error_code& error, int) {
        if (!error)
            _io.stop();
    });
}

Server::~Server()
{
    if (debugOn)
        std::cerr << "Closing handles..." << std::endl;
    // Animation threads write to the bars and the rescanner opens them; both must be gone before the bars are.
    _widgets.clear();
    _rescanner.reset();
    _registry.closeAll();
}

std::unique_ptr<BarClient> Server::makeClient(int fakeDevices)
{
    if (fakeDevices == -1) {
        _registry.refreshDevices();
        return std::make_unique<ServerClient>(_registry);
    }
    if (debugOn)
        std::cerr << "faking " << fakeDevices << " devices" << std::endl;
    auto client = std::make_unique<NullClient>();
    for (int i = 0; i < fakeDevices; ++i)
        client->_devices.push_back(std::to_string(i));
    return client;
}

tcp::endpoint Server::listen(const std::string& address, int port)
{
    tcp::endpoint endpoint(tcp::v4(), static_cast<uint16_t>(port));
    if (!address.empty()) {
        // The first address the name resolves to, as a client connecting by that name would try first.
        tcp::resolver resolver(_io);
        endpoint = resolver.resolve(address, std::to_string(endpoint.port()), tcp::resolver::numeric_service)
                       .begin()
                       ->endpoint();
    }
    auto a = std::make_unique<tcp::acceptor>(_io);
    a->open(endpoint.protocol());
    a->set_option(tcp::acceptor::reuse_address(true));
    a->bind(endpoint);
    a->listen(boost::asio::socket_base::max_listen_connections);
    _acceptor = std::move(a);
    accept();
    return _acceptor->local_endpoint();
}

void Server::run()
{
    _io.run();
}

void Server::stop()
{
    _io.stop();
}

void Server::accept()
{
    auto c = std::make_shared<Connection>(_io, _handler, _settings, _connections);
    _acceptor->async_accept(c->socket(), [this, c](const error_code& error) { onAccept(c, error); });
}

// Messages end in a plain line feed (the error stream flushes each write anyway): std::endl looks up the
// stream's locale facet, which a sanitizer cannot check while the process is out of descriptors.
void Server::onAccept(const std::shared_ptr<Connection>& c, const error_code& error)
{
    if (!error) {
        _acceptFailing = false;
        if (!refuse(c->socket()))
            c->start();
        accept();
        return;
    }
    const bool passes = passing(error);
    if (!_acceptFailing || !passes)
        std::cerr << "accept error " << error.message() << "\n";
    _acceptFailing = passes;
    if (passes)
        retryAccept();
}

// Beyond the limit a new connection is closed at once, before anything is read from it.
bool Server::refuse(tcp::socket& socket)
{
    if (*_connections < _settings.maxConnections) {
        _refusing = false;
        return false;
    }
    if (!_refusing)
        std::cerr << "connection refused: " << *_connections << " connections are open, the most allowed\n";
    _refusing = true;
    error_code ignored;
    socket.close(ignored);
    return true;
}

// Retrying at once would spin on the same error: the next accept waits a little.
void Server::retryAccept()
{
    auto timer = std::make_shared<boost::asio::steady_timer>(_io, std::chrono::milliseconds(100));
    timer->async_wait([this, timer](const error_code&) { accept(); });
}

}  // namespace glint::server
