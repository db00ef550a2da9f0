// WebSocket viewers: each gets the snapshot of the bars and widgets when it opens and whenever it changes.
#pragma once

#include "api.h"
#include "connection_slot.h"
#include "http_context.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace glint::server::http {

class Viewer;

/// One serialised snapshot, shared by every viewer it goes to.
using Snapshot = std::shared_ptr<const std::string>;

/// The viewers of the live state. While any is attached, a timer on the loop builds the snapshot at most
/// `maxRate` times a second and hands it to every viewer when it differs from the one before; nothing runs
/// while no viewer is attached. Runs on the loop thread only; owned by the listener through a shared pointer
/// that its timer and viewers' handshakes do not keep alive.
class ViewerHub : public std::enable_shared_from_this<ViewerHub> {
public:
    /// Snapshots per second, at most.
    static constexpr int maxRate = 30;

    /// A hub over the state of `context` (not owned).
    explicit ViewerHub(HttpContext& context);
    /// Accepts the WebSocket handshake of `request` on `stream`; the viewer holds `slot` while it lives.
    void attach(boost::beast::tcp_stream stream, Request request, ConnectionSlot slot);
    /// Stops the timer; viewers still open get nothing more.
    void stop();

private:
    void join(const std::shared_ptr<Viewer>& viewer);
    void schedule();
    void tick();
    /// The current snapshot: the one last built when nothing changed since.
    Snapshot current();

    HttpContext& _c;
    boost::asio::steady_timer _timer;
    bool _ticking = false;
    bool _stopped = false;
    std::vector<std::weak_ptr<Viewer>> _viewers;
    Snapshot _last;
};

}  // namespace glint::server::http
