// A stand-in server on 127.0.0.1 that plays a fixed script, one entry per accepted connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glint::test {

/// What the peer does on one connection: read the first line, send `answer`, then either
/// close at once (`hangUp`) or keep reading until the client closes. With `holdUnread` it reads
/// nothing more until release() is called, as a server that stopped reading.
struct PeerStep {
    std::string answer;
    bool hangUp = false;
    bool holdUnread = false;
};

/// Accepts connections one after another on its own thread and records every byte received.
class ScriptedPeer {
public:
    /// Starts listening on an ephemeral port and serves `script` in order.
    explicit ScriptedPeer(std::vector<PeerStep> script);
    /// Waits for the script to end.
    ~ScriptedPeer();
    /// The port listened on, as text.
    std::string port() const;
    /// Waits for the script to end, then returns the bytes received on each connection.
    const std::vector<std::string>& received();
    /// Lets a connection held unread go on reading.
    void release();

private:
    void serve(std::vector<PeerStep> script);
    void awaitRelease();

    boost::asio::io_context _io;
    boost::asio::ip::tcp::acceptor _acceptor;
    std::vector<std::string> _received;
    std::mutex _lock;  ///< guards _released
    std::condition_variable _releasedChanged;
    bool _released = false;
    std::thread _thread;
};

/// A port on 127.0.0.1 that nothing listens on (bound once, then released).
std::string unusedPort();

}  // namespace glint::test
