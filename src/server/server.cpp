#include "server.h"

#include "connection.h"
#include "debug.h"
#include "http/listener.h"
#include "null_client.h"

#include <csignal>
#include <iostream>
#include <string>

namespace glint::server {

using boost::asio::ip::tcp;
using boost::system::error_code;

// The signals are installed before the listening line appears, so that a signal sent as soon as the
// server is reachable already stops it in order; the loop runs the handler, which is async-signal-safe.
Server::Server(int fakeDevices, Settings settings)
    : _signals(_io, SIGINT, SIGTERM),
      _client(makeClient(fakeDevices)),
      _group(std::make_unique<glint::Group>(*_client, _client->devices())),
      _rescanner(fakeDevices == -1 ? std::make_unique<Rescanner>(_registry, *_group, settings.rescanInterval)
                                   : nullptr),
      _settings(settings),
      _handler(_io, _registry, *_client, _rescanner.get(), *_group, _widgets, _settings),
      _httpContext{_io, _handler, *_group, *_client, _widgets, _settings}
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
    _http.reset();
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
    _acceptor = openAcceptor(_io, address, port);
    accept();
    return _acceptor->local_endpoint();
}

tcp::endpoint Server::listenHttp(const std::string& address, int port)
{
    auto listener = std::make_unique<http::HttpListener>(_httpContext);
    const tcp::endpoint bound = listener->listen(address, port);
    _http = std::move(listener);
    return bound;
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

void Server::onAccept(const std::shared_ptr<Connection>& c, const error_code& error)
{
    if (!error) {
        if (_guard.admit(c->socket(), *_connections, _settings.maxConnections))
            c->start();
        accept();
        return;
    }
    if (_guard.failed(error))
        AcceptGuard::retryLater(_io, [this] { accept(); });
}

}  // namespace glint::server
