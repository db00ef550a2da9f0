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

/// Where a widget draws: devices firstDev..lastDev of the group, LEDs firstLed..lastLed of each (inclusive).
struct WidgetRegion {
    unsigned firstDev = 0;
    unsigned lastDev = 0;
    unsigned firstLed = 0;
    unsigned lastLed = 0;
};

/// One bound widget and what the commands told it, for listings.
struct WidgetEntry {
    std::unique_ptr<glint::Combiner> widget;  ///< owned; never null
    std::string kind;                          ///< the kind name it was created as ("Digit", ...)
    WidgetRegion region;                       ///< its region, as created
    std::string animation;                     ///< the periodic animation last started; meaningful while animating()
    std::string parameters;                    ///< that animation's parameter text
    unsigned frequency = 0;                    ///< its ticks per second, as last set by wanim or wfreq
};

/// Widget uid to widget; the widgets are owned through this table.
using Widgets = std::map<std::string, WidgetEntry>;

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
