// What the HTTP side of the server reaches: the server's parts, all owned by the Server.
#pragma once

#include "bar_client.h"
#include "command_context.h"
#include "request_handler.h"
#include "settings.h"

#include <boost/asio/io_context.hpp>

#include <glint/libclient.h>

namespace glint::server::http {

/// The server's parts the HTTP units read and drive; not owned, all outlive every HTTP unit's handlers.
/// Touched on the loop thread only.
struct HttpContext {
    boost::asio::io_context& io;  ///< the server's one event loop
    RequestHandler& handler;      ///< runs command lines, as for the command port
    glint::Group& group;          ///< the device order
    const BarClient& client;      ///< what each device shows
    const Widgets& widgets;       ///< the widget table
    const Settings& settings;     ///< limits, timeouts and the read-only switch
};

}  // namespace glint::server::http
