// What the command port and the HTTP port share in taking connections.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace glint::server {

/// A listening socket on `address` (an IPv4 or IPv6 literal or a host name, resolved; empty: every IPv4
/// address) and `port` (low 16 bits; 0 lets the system choose), with the reuse-address option; throws
/// boost::system::system_error when the address or port cannot be had.
std::unique_ptr<boost::asio::ip::tcp::acceptor> openAcceptor(boost::asio::io_context& io, const std::string& address,
                                                             int port);

/// Decides what becomes of an accept, and reports trouble on the error stream once per run of it however long
/// it lasts. Messages begin with `prefix` ("" for the command port). Used on the loop thread only.
class AcceptGuard {
public:
    /// A guard whose messages begin with `prefix`.
    explicit AcceptGuard(std::string prefix = {}) : _prefix(std::move(prefix)) {}

    /// After a successful accept: true when `socket` may be served with `open` connections open already and
    /// at most `most` allowed; otherwise closes it before anything is read from it.
    bool admit(boost::asio::ip::tcp::socket& socket, std::size_t open, std::size_t most);
    /// After a failed accept: reports it; true when it passes once connections close or memory frees up, so
    /// that accepting goes on after a pause (see retryLater).
    bool failed(const boost::system::error_code& error);
    /// Calls `accept` from the loop after a short pause: retrying at once would spin on the same error.
    static void retryLater(boost::asio::io_context& io, std::function<void()> accept);

private:
    std::string _prefix;
    bool _failing = false;   ///< a passing failure was reported and no accept has succeeded since
    bool _refusing = false;  ///< a connection was refused for the limit and none has been admitted since
};

}  // namespace glint::server
