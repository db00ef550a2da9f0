// Bounded HTTP and WebSocket clients of the server's HTTP port for end-to-end tests: every wait runs out
// after a time given by the test and then throws or reports nothing.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

namespace glint::test {

namespace bh = boost::beast::http;
using Ms = std::chrono::milliseconds;

/// The port of the line "http listening on ADDRESS:PORT"; throws when it does not appear in `err`.
inline int httpPort(const std::string& err)
{
    const std::string mark = "http listening on ";
    const auto at = err.find(mark);
    if (at == std::string::npos)
        throw std::runtime_error("no http listening line in: " + err);
    const auto end = err.find('\n', at);
    const auto colon = err.rfind(':', end);
    return std::stoi(err.substr(colon + 1, end - colon - 1));
}

/// One response, its body also read as JSON (discarded when it is none).
struct HttpReply {
    unsigned status = 0;
    std::string body;
    std::string contentType;
    std::string allow;
    nlohmann::json json;
};

/// Sends one request to 127.0.0.1:`port` on a connection of its own and reads the response; throws when it
/// does not come within `timeout`; `headers` are set last and may replace the Host.
inline HttpReply fetch(int port, bh::verb method, const std::string& target, const std::string& body = "",
                       const std::string& type = "", Ms timeout = Ms(10000),
                       const std::vector<std::pair<bh::field, std::string>>& headers = {})
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    bh::request<bh::string_body> request{method, target, 11};
    request.set(bh::field::host, "127.0.0.1");
    request.keep_alive(false);
    if (!type.empty())
        request.set(bh::field::content_type, type);
    for (const auto& [field, value] : headers)
        request.set(field, value);
    request.body() = body;
    if (method != bh::verb::get || !body.empty())
        request.prepare_payload();
    boost::beast::flat_buffer buffer;
    bh::response<bh::string_body> response;
    boost::system::error_code failure;
    bool done = false;
    socket.async_connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                         [&](const boost::system::error_code& e) {
                             if ((failure = e))
                                 return;
                             bh::async_write(socket, request, [&](const boost::system::error_code& e, std::size_t) {
                                 if ((failure = e))
                                     return;
                                 bh::async_read(socket, buffer, response,
                                                [&](const boost::system::error_code& e, std::size_t) {
                                                    failure = e;
                                                    done = true;
                                                });
                             });
                         });
    io.run_for(timeout);
    if (!done || failure)
        throw std::runtime_error(std::string(bh::to_string(method)) + " " + target + ": " +
                                 (done ? failure.message() : "no response in time"));
    HttpReply reply;
    reply.status = response.result_int();
    reply.body = response.body();
    reply.contentType = std::string(response[bh::field::content_type]);
    reply.allow = std::string(response[bh::field::allow]);
    reply.json = nlohmann::json::parse(reply.body, nullptr, false);
    return reply;
}

/// A WebSocket viewer of 127.0.0.1:`port`/ws that keeps one read outstanding and queues what arrives.
class WsClient {
public:
    /// Connects and finishes the handshake, naming `origin` as a browser would when it is not empty; throws when
    /// the server refuses or that takes longer than `timeout`.
    explicit WsClient(int port, Ms timeout = Ms(10000), const std::string& origin = "") : _ws(_io)
    {
        if (!origin.empty())
            _ws.set_option(boost::beast::websocket::stream_base::decorator(
                [origin](boost::beast::websocket::request_type& request) {
                    request.set(bh::field::origin, origin);
                }));
        bool open = false;
        boost::system::error_code failure;
        auto& socket = _ws.next_layer();
        socket.async_connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                             [&](const boost::system::error_code& e) {
                                 if ((failure = e))
                                     return;
                                 _ws.async_handshake("127.0.0.1", "/ws", [&](const boost::system::error_code& e) {
                                     failure = e;
                                     open = true;
                                 });
                             });
        _io.run_for(timeout);
        if (!open || failure)
            throw std::runtime_error("websocket: " + (open ? failure.message() : std::string("no handshake in time")));
        read();
    }

    /// The next message, waiting up to `timeout`; nothing when none came or the server closed.
    std::optional<std::string> next(Ms timeout = Ms(10000))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (_messages.empty() && !_closed && std::chrono::steady_clock::now() < end) {
            _io.restart();
            _io.run_one_for(end - std::chrono::steady_clock::now());
        }
        if (_messages.empty())
            return std::nullopt;
        std::string message = std::move(_messages.front());
        _messages.pop_front();
        return message;
    }

    /// Every message that arrives within `window`.
    std::vector<std::string> collect(Ms window)
    {
        std::vector<std::string> all;
        const auto end = std::chrono::steady_clock::now() + window;
        for (auto now = end - window; now < end; now = std::chrono::steady_clock::now())
            if (auto m = next(std::chrono::duration_cast<Ms>(end - now)))
                all.push_back(std::move(*m));
        return all;
    }

    /// Sends `text` as one text message.
    void send(const std::string& text) { _ws.write(boost::asio::buffer(text)); }

    /// True once the server closed the socket.
    bool closed() const { return _closed; }

private:
    void read()
    {
        _ws.async_read(_buffer, [this](const boost::system::error_code& e, std::size_t) {
            if (e) {
                _closed = true;
                return;
            }
            _messages.push_back(boost::beast::buffers_to_string(_buffer.data()));
            _buffer.clear();
            read();
        });
    }

    boost::asio::io_context _io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> _ws;
    boost::beast::flat_buffer _buffer;
    std::deque<std::string> _messages;
    bool _closed = false;
};

}  // namespace glint::test
