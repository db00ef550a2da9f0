// A place among the HTTP connections the server serves at once.
#pragma once

#include <cstddef>
#include <memory>

namespace glint::server::http {

/// Holds one place of a shared count for as long as it lives; moved from the HTTP session to the viewer
/// it becomes. The count is shared, because a connection may be destroyed with the loop's pending handlers,
/// after the listener.
class ConnectionSlot {
public:
    /// Takes a place of `count`.
    explicit ConnectionSlot(std::shared_ptr<std::size_t> count) : _count(std::move(count)) { ++*_count; }
    ConnectionSlot(ConnectionSlot&&) = default;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    /// Gives the place back.
    ~ConnectionSlot()
    {
        if (_count)
            --*_count;
    }

private:
    std::shared_ptr<std::size_t> _count;
};

}  // namespace glint::server::http
