// The HTTP port: its listening socket and the connections and viewers it serves.
#pragma once

#include "acceptor.h"
#include "http_context.h"
#include "viewers.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace glint::server::http {

/// Accepts HTTP connections on the loop, at most settings.maxHttpConnections at once (beyond that a new
/// one is closed at once); runs on the loop thread only.
class HttpListener {
public:
    /// A listener over the state of `context` (not owned, outlives the listener).
    explicit HttpListener(HttpContext& context);
    /// Stops accepting and sending snapshots.
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    /// Opens the listening socket as Server::listen does for the command port, queues the first accept and
    /// returns the bound endpoint; throws boost::system::system_error when the address or port cannot be had.
    boost::asio::ip::tcp::endpoint listen(const std::string& address, int port);

private:
    void accept();
    void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);

    HttpContext& _c;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> _acceptor;
    std::shared_ptr<ViewerHub> _hub;
    /// HTTP connections and viewers open, shared with them.
    std::shared_ptr<std::size_t> _open = std::make_shared<std::size_t>(0);
    AcceptGuard _guard{"http "};
};

}  // namespace glint::server::http
