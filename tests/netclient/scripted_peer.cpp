/*
 * Serves a scripted exchange on a loopback listener from a background thread. Each step accepts
 * one connection, reads through the first newline and writes the step's answer. It then either
 * closes or reads until the client closes, and records everything it read in _received. A held
 * step waits on _released, which _lock guards, until release() is called. received() joins the
 * thread, so its result is complete.
 */
#include "scripted_peer.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace glint::test {

namespace asio = boost::asio;
using asio::ip::tcp;

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script)
    : _acceptor(_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    // The acceptor is already bound and listening on an ephemeral loopback port, so a client that
    // connects before serve reaches accept waits in the backlog.
    _thread = std::thread(&ScriptedPeer::serve, this, std::move(script));
}

ScriptedPeer::~ScriptedPeer() {
    // Release first: a step waiting in awaitRelease would otherwise keep the join in received()
    // from ever returning.
    release();
    received();
}

void ScriptedPeer::release() {
    std::lock_guard<std::mutex> guard(_lock);
    _released = true;
    _releasedChanged.notify_all();
}

void ScriptedPeer::awaitRelease() {
    std::unique_lock<std::mutex> guard(_lock);
    _releasedChanged.wait(guard, [this] { return _released; });
}

std::string ScriptedPeer::port() const { return std::to_string(_acceptor.local_endpoint().port()); }

const std::vector<std::string>& ScriptedPeer::received() {
    if (_thread.joinable())
        _thread.join();
    return _received;
}

void ScriptedPeer::serve(std::vector<PeerStep> script) {
    for (const PeerStep& step : script) {
        tcp::socket s(_io);
        _acceptor.accept(s);
        asio::streambuf input;
        boost::system::error_code ec;
        asio::read_until(s, input, '\n', ec);
        if (!ec)
            asio::write(s, asio::buffer(step.answer), ec);
        if (step.holdUnread)
            awaitRelease();
        if (step.hangUp)
            s.close();
        else
            // Reads until the client closes; the eof ends the read.
            asio::read(s, input, ec);
        _received.emplace_back(asio::buffers_begin(input.data()), asio::buffers_end(input.data()));
    }
}

std::string unusedPort() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return std::to_string(a.local_endpoint().port());
}

}  // namespace glint::test
