#include "viewers.h"

#include "state_json.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <utility>

namespace glint::server::http {

namespace websocket = boost::beast::websocket;
using boost::system::error_code;

/// One WebSocket viewer: it takes snapshots and ignores what the peer sends. It holds at most the snapshot
/// being written and the latest one offered since, so a viewer that reads slowly skips snapshots instead of
/// queueing them. Owned by its pending operations.
class Viewer : public std::enable_shared_from_this<Viewer> {
public:
    Viewer(boost::beast::tcp_stream stream, ConnectionSlot slot, const Settings& settings)
        : _ws(std::move(stream)), _slot(std::move(slot))
    {
        // The HTTP read timeout has done its part; from now on the WebSocket's own timeouts hold: a peer
        // that neither reads nor answers pings goes away.
        boost::beast::get_lowest_layer(_ws).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = settings.httpTimeout;
        timeouts.idle_timeout = settings.httpTimeout;
        timeouts.keep_alive_pings = true;
        _ws.set_option(timeouts);
        _ws.read_message_max(maxMessage);
        _ws.text(true);
    }

    /// Answers the handshake of `request`, then calls `opened` with this viewer.
    template <class Opened>
    void start(Request request, Opened opened)
    {
        _request = std::move(request);
        _ws.async_accept(_request, [self = shared_from_this(), opened](const error_code& error) {
            self->_request = {};
            if (error)
                return;
            self->read();
            opened(self);
        });
    }

    /// Sends `snapshot` unless it is the one sent last; while a write is on its way, it replaces the
    /// snapshot waiting behind that write.
    void offer(Snapshot snapshot)
    {
        if (_closed)
            return;
        _next = std::move(snapshot);
        if (!_writing)
            writeNext();
    }

    bool closed() const { return _closed; }

private:
    static constexpr std::size_t maxMessage = 4096;

    void writeNext()
    {
        Snapshot next = std::exchange(_next, nullptr);
        if (!next || (_sent && (next == _sent || *next == *_sent)))
            return;
        _sent = std::move(next);
        _writing = true;
        _ws.async_write(boost::asio::buffer(*_sent), [self = shared_from_this()](const error_code& error, std::size_t) {
            self->_writing = false;
            if (error)
                return self->close();
            self->writeNext();
        });
    }

    void read()
    {
        _input.clear();
        _ws.async_read(_input, [self = shared_from_this()](const error_code& error, std::size_t) {
            if (error)
                return self->close();
            self->read();
        });
    }

    void close()
    {
        _closed = true;
        error_code ignored;
        boost::beast::get_lowest_layer(_ws).socket().close(ignored);
    }

    websocket::stream<boost::beast::tcp_stream> _ws;
    ConnectionSlot _slot;
    Request _request;  ///< the upgrade request, kept while the handshake is answered
    boost::beast::flat_buffer _input;
    Snapshot _sent;  ///< the snapshot written last or being written (its buffer lives as long as the write)
    Snapshot _next;  ///< the latest snapshot not yet written
    bool _writing = false;
    bool _closed = false;
};

ViewerHub::ViewerHub(HttpContext& context) : _c(context), _timer(context.io) {}

void ViewerHub::attach(boost::beast::tcp_stream stream, Request request, ConnectionSlot slot)
{
    auto viewer = std::make_shared<Viewer>(std::move(stream), std::move(slot), _c.settings);
    viewer->start(std::move(request), [hub = weak_from_this()](const std::shared_ptr<Viewer>& v) {
        if (auto h = hub.lock())
            h->join(v);
    });
}

void ViewerHub::stop()
{
    _stopped = true;
    _timer.cancel();
    _viewers.clear();
}

void ViewerHub::join(const std::shared_ptr<Viewer>& viewer)
{
    if (_stopped)
        return;
    _viewers.push_back(viewer);
    viewer->offer(current());
    if (!_ticking)
        schedule();
}

// Each tick waits a whole period after the one before, so a late loop never sends a burst.
void ViewerHub::schedule()
{
    _ticking = true;
    _timer.expires_after(std::chrono::microseconds(1000000 / maxRate + 1));
    _timer.async_wait([hub = weak_from_this()](const error_code& error) {
        if (auto h = hub.lock(); h && !error)
            h->tick();
    });
}

void ViewerHub::tick()
{
    _viewers.erase(std::remove_if(_viewers.begin(), _viewers.end(),
                                  [](const std::weak_ptr<Viewer>& v) {
                                      auto viewer = v.lock();
                                      return !viewer || viewer->closed();
                                  }),
                   _viewers.end());
    if (_viewers.empty()) {
        _ticking = false;
        _last.reset();
        return;
    }
    const Snapshot snapshot = current();
    for (const auto& v : _viewers)
        if (auto viewer = v.lock())
            viewer->offer(snapshot);
    schedule();
}

Snapshot ViewerHub::current()
{
    std::string text = snapshotText(_c.group, _c.client, _c.widgets);
    if (!_last || *_last != text)
        _last = std::make_shared<const std::string>(std::move(text));
    return _last;
}

}  // namespace glint::server::http
