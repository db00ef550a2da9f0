// The command server: the event loop and everything it serves.
#pragma once

#include "acceptor.h"
#include "command_context.h"
#include "http/http_context.h"
#include "registry.h"
#include "rescanner.h"
#include "request_handler.h"
#include "settings.h"

#include <glint/libclient.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace glint::server {

class Connection;
namespace http {
class HttpListener;
}

/// Owns the event loop, the bars, the client and group they are drawn through, the widget table and the
/// listening socket. Every connection and every command runs inside run() on the calling thread.
class Server {
public:
    /// Opens the attached bars (`fakeDevices` -1) or makes `fakeDevices` fake ones, and builds the group;
    /// serves within the limits of `settings`; with bars, they are enumerated again every
    /// `settings.rescanInterval` (0: only by the "rescan" command). SIGINT and SIGTERM stop run() from now on.
    explicit Server(int fakeDevices, Settings settings = {});
    /// Destroys every widget (stopping its animation), then closes every bar.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Opens the listening socket on `address` (an IPv4 or IPv6 literal or a host name, resolved; empty: every
    /// IPv4 address) and `port` (low 16 bits; 0 lets the system choose), queues the first accept and returns
    /// the bound endpoint; throws boost::system::system_error when the address or port cannot be had.
    boost::asio::ip::tcp::endpoint listen(const std::string& address, int port);
    /// Opens the HTTP port (the page, the JSON API and the WebSocket viewers) on `address` and `port` as
    /// listen() does, within settings' HTTP limits, and returns the bound endpoint; throws as listen() does.
    boost::asio::ip::tcp::endpoint listenHttp(const std::string& address, int port);
    /// Serves until stop() or a signal.
    void run();
    /// Makes run() return; callable from any thread.
    void stop();

private:
    std::unique_ptr<BarClient> makeClient(int fakeDevices);
    void accept();
    void onAccept(const std::shared_ptr<Connection>& c, const boost::system::error_code& error);

    // Declaration order is construction order: the registry is filled before the client and group are
    // built on it, and the handler refers to all three.
    boost::asio::io_context _io;
    boost::asio::signal_set _signals;
    Registry _registry;
    std::unique_ptr<BarClient> _client;
    std::unique_ptr<glint::Group> _group;
    std::unique_ptr<Rescanner> _rescanner;  ///< null with fake devices
    Widgets _widgets;
    const Settings _settings;
    RequestHandler _handler;
    http::HttpContext _httpContext;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> _acceptor;
    AcceptGuard _guard;
    /// Connections being served, shared with them (see ConnectionCount).
    std::shared_ptr<std::size_t> _connections = std::make_shared<std::size_t>(0);
    /// The HTTP port; null unless listenHttp() was called.
    std::unique_ptr<http::HttpListener> _http;
};

}  // namespace glint::server
