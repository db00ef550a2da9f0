/*
 * Serves one HTTP connection as a loop of read then write. onRead answers an oversized or
 * malformed request with a closing error, hands a /ws upgrade to the hub, or passes the request to
 * serveRequest. write then sends the response and either reads the next request or shuts the
 * sending side. Each pending handler holds a shared pointer to the session, so it lives exactly as
 * long as something is queued.
 */
#include "session.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <utility>

namespace glint::server::http {

namespace bh = boost::beast::http;
using boost::system::error_code;

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, HttpContext& context, std::weak_ptr<ViewerHub> hub,
                         ConnectionSlot slot)
    : _stream(std::move(socket)), _c(context), _hub(std::move(hub)), _slot(std::move(slot)), _buffer(maxHeader + maxBody)
{
}

void HttpSession::start()
{
    read();
}

void HttpSession::read()
{
    // A parser handles one message, so each request on a keep-alive connection gets a fresh one,
    // with its limits set before the read starts.
    _parser.emplace();
    _parser->header_limit(maxHeader);
    _parser->body_limit(maxBody);
    // When the timer expires the read fails with a stream error outside the HTTP category, so
    // onRead drops the connection without an answer.
    _stream.expires_after(_c.settings.httpTimeout);
    bh::async_read(_stream, _buffer, *_parser, [self = shared_from_this()](const error_code& error, std::size_t) {
        self->onRead(error);
    });
}

void HttpSession::onRead(const error_code& error)
{
    // Read even after a failed read, so an error response uses whatever version the parser saw.
    const unsigned version = _parser->get().version();
    if (error == bh::error::body_limit)
        return write(errorResponse(bh::status::payload_too_large, "request body larger than " +
                                                                      std::to_string(maxBody) + " bytes",
                                   version, false));
    if (error == bh::error::header_limit || error == bh::error::buffer_overflow)
        return write(errorResponse(bh::status::request_header_fields_too_large,
                                   "request header larger than " + std::to_string(maxHeader) + " bytes", version,
                                   false));
    // A request the parser refused is answered; a peer that closed or stalled, or a socket error, leaves
    // nobody to answer.
    const bool refused = error.category() == bh::make_error_code(bh::error::bad_method).category() &&
                         error != bh::error::end_of_stream && error != bh::error::partial_message;
    if (refused)
        return write(errorResponse(bh::status::bad_request, "malformed request: " + error.message(), version, false));
    if (error)
        return;

    Request request = _parser->release();
    if (boost::beast::websocket::is_upgrade(request) && pathOf(request) == "/ws") {
        if (foreignOrigin(request))
            return write(errorResponse(bh::status::forbidden, "cross-origin viewer refused", request.version(),
                                       false));
        // With the hub gone nothing is moved, so the session ends here, closing the socket and
        // giving back its slot.
        if (auto hub = _hub.lock())
            hub->attach(std::move(_stream), std::move(request), std::move(*_slot));
        return;
    }
    // The callback holds the session alive until serveRequest responds, which may be on a later
    // turn of the loop.
    serveRequest(_c, request, [self = shared_from_this()](Response response) { self->write(std::move(response)); });
}

void HttpSession::write(Response response)
{
    // async_write reads the response in place, so it is kept in the session until the write
    // completes.
    _response = std::move(response);
    _stream.expires_after(_c.settings.httpTimeout);
    bh::async_write(_stream, _response, [self = shared_from_this()](const error_code& error, std::size_t) {
        if (error)
            return;
        if (self->_response.keep_alive())
            return self->read();
        error_code ignored;
        // Only the sending half is shut, so the peer still receives the whole response; with
        // nothing queued after this, the session is destroyed and its slot freed.
        self->_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    });
}

}  // namespace glint::server::http
