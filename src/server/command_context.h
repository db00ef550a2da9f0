// What a command acts on and where its outcome goes.
#pragma once

#include "bar_client.h"
#include "registry.h"
#include "rescanner.h"
#include "settings.h"

#include <glint/libclient.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace glint::server {

/// Widget uid to widget; the widgets are owned through this table.
using Widgets = std::map<std::string, std::unique_ptr<glint::Combiner>>;

/// The state one command line works on (owned by the Server, touched only on the loop thread) and the
/// outcome it builds.
struct CommandContext {
    Registry& registry;         ///< the bars
    const BarClient& client;    ///< what each device of the group shows
    Rescanner* rescanner;       ///< re-enumerates the bars; null with fake devices
    glint::Group& group;        ///< the one device group of commands and widgets
    Widgets& widgets;           ///< the widget table
    std::string& reply;         ///< reply text for the peer, appended to
    std::ostream& diagnostics;  ///< messages for the error stream, written in order
    const Settings& settings;   ///< the limits and switches of the command line
    std::string& echo;          ///< lines for the error stream that are no fault, written before the diagnostics
    std::string& quietFault;    ///< a fault the error stream does not show; empty when there is none
    std::optional<bool>& replies;  ///< set by "replies": the connection's status lines on or off
};

}  // namespace glint::server
