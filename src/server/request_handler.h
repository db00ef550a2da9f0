// Runs command lines: the one place where a line becomes a reply and its diagnostics.
#pragma once

#include "command_context.h"
#include "registry.h"

#include <boost/asio/io_context.hpp>

#include <glint/libclient.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace glint::server {

/// The outcome of one command line.
struct CommandResult {
    std::string reply;        ///< the text for the peer (empty for most commands), written whole
    std::string echo;         ///< lines that record what was done (the colour of "color"), written to the error
                              ///< stream before the diagnostics; never a fault
    std::string diagnostics;  ///< the faults the command reported, as they go to the error stream (line ends included)
    std::string quietFault;   ///< a fault that the error stream has never shown (kept off it); only status lines tell it
    std::optional<bool> replies;  ///< the line asks its connection to turn status lines on or off
    bool blank = false;           ///< the line held no command: nothing ran
};

/// Runs command lines against the server's state; used on the loop thread only.
class RequestHandler {
public:
    /// Receives the outcome of a line, on the loop thread.
    using Completion = std::function<void(CommandResult)>;

    /// A handler over the given state (not owned; owned by the Server and outliving the handler), within the
    /// limits of `settings`; completions run on `io`. `rescanner` may be null (fake devices).
    RequestHandler(boost::asio::io_context& io, Registry& registry, const BarClient& client, Rescanner* rescanner,
                   glint::Group& group, Widgets& widgets, Settings settings = {});

    /// Runs `line` (without its line feed) and returns its outcome once its bar exchanges are done; does no
    /// socket I/O and never throws: an exception from a command ends up as "command failed: ..." in the
    /// diagnostics. The line is read before anything else happens and not kept.
    CommandResult run(std::string_view line);

    /// Runs `line` on the loop thread without waiting for its bar exchanges (they go to the bars' workers,
    /// counted in an ExchangeBatch), writes its echo and diagnostics to std::cerr and hands the outcome to
    /// `done` once those exchanges are done: before this returns when there are none, else from a later loop
    /// turn. The line is read before this returns and not kept.
    void handle(std::string_view line, const Completion& done);

private:
    CommandResult execute(std::string_view line);
    // False when the line holds no command.
    bool dispatch(std::string_view line, CommandContext& c);

    boost::asio::io_context& _io;
    Registry& _registry;
    const BarClient& _client;
    Rescanner* _rescanner;
    glint::Group& _group;
    Widgets& _widgets;
    const Settings _settings;
    // Kept from line to line (one handler serves one thread) so that a line pays for no stream set-up.
    std::stringstream _words;
    std::ostringstream _diagnostics;
};

}  // namespace glint::server
