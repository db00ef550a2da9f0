// One connection of the HTTP port: requests in, responses out, or its hand-over to a WebSocket viewer.
#pragma once

#include "api.h"
#include "connection_slot.h"
#include "http_context.h"
#include "viewers.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include <memory>
#include <optional>

namespace glint::server::http {

/// Serves the requests of one HTTP connection in turn (keep-alive included), each bounded in size and
/// in time: a request that is too large is answered 413 (431 for its header) and the connection closed;
/// a peer that stalls a read or a write for the timeout is dropped. Owned by its pending operations;
/// runs on the loop thread only.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    /// Longest request header, in bytes.
    static constexpr std::size_t maxHeader = 8 * 1024;
    /// Longest request body, in bytes.
    static constexpr std::size_t maxBody = 64 * 1024;

    /// Serves `socket` with the state of `context` (not owned); upgrades go to `hub`.
    HttpSession(boost::asio::ip::tcp::socket socket, HttpContext& context, std::weak_ptr<ViewerHub> hub,
                ConnectionSlot slot);
    /// Reads the first request.
    void start();

private:
    void read();
    void onRead(const boost::system::error_code& error);
    void write(Response response);

    boost::beast::tcp_stream _stream;
    HttpContext& _c;
    std::weak_ptr<ViewerHub> _hub;
    std::optional<ConnectionSlot> _slot;
    boost::beast::flat_buffer _buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> _parser;
    Response _response;  ///< the response being written
};

}  // namespace glint::server::http
