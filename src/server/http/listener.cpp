/*
 * Accepts HTTP connections and hands each admitted socket to its own HttpSession, which holds a
 * ConnectionSlot of the shared open count. Each completed accept queues the next, so one accept is
 * pending at a time, and listen must run first. The destructor stops the hub and closes the
 * acceptor.
 */
#include "listener.h"

#include "session.h"

#include <utility>

namespace glint::server::http {

using boost::asio::ip::tcp;
using boost::system::error_code;

HttpListener::HttpListener(HttpContext& context) : _c(context), _hub(std::make_shared<ViewerHub>(context)) {}

// Connections and viewers still open end with the loop; they hold nothing of the listener's.
HttpListener::~HttpListener()
{
    _hub->stop();
    if (_acceptor) {
        error_code ignored;
        _acceptor->close(ignored);
    }
}

tcp::endpoint HttpListener::listen(const std::string& address, int port)
{
    _acceptor = openAcceptor(_c.io, address, port);
    accept();
    return _acceptor->local_endpoint();
}

void HttpListener::accept()
{
    _acceptor->async_accept([this](const error_code& error, tcp::socket socket) { onAccept(error, std::move(socket)); });
}

void HttpListener::onAccept(const error_code& error, tcp::socket socket)
{
    // Closing the acceptor completes the pending accept as aborted, possibly after the listener is
    // gone, so this returns before touching any member.
    if (error == boost::asio::error::operation_aborted)
        return;
    if (!error) {
        if (_guard.admit(socket, *_open, _c.settings.maxHttpConnections))
            std::make_shared<HttpSession>(std::move(socket), _c, _hub, ConnectionSlot(_open))->start();
        accept();
        return;
    }
    // Accepting resumes later only when the guard reports the error as one to retry; otherwise no
    // accept is queued again.
    if (_guard.failed(error))
        AcceptGuard::retryLater(_c.io, [this] { accept(); });
}

}  // namespace glint::server::http
