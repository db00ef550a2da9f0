// Starting the built server for end-to-end tests.
#pragma once

#include "line_client.h"
#include "process.h"

#include <string>
#include <vector>

namespace glint::test {

/// The built server's path.
inline std::string serverPath()
{
    return GLINT_BIN_DIR "/glint-server";
}

/// The server started with `args` (its stdin as given); `port` is read from its listening line.
struct Server {
    explicit Server(const std::vector<std::string>& args, std::vector<std::string> env = {},
                    Stdin in = Stdin::Null, const std::string& input = "")
        : process(argv(args), std::move(env), in, input), port(process.listeningPort())
    {
    }

    static std::vector<std::string> argv(const std::vector<std::string>& args)
    {
        std::vector<std::string> result{serverPath()};
        result.insert(result.end(), args.begin(), args.end());
        return result;
    }

    Process process;
    int port;
};

/// Number of times `needle` occurs in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

/// The help reply's lines.
inline const std::vector<std::string>& helpLines()
{
    static const std::vector<std::string> lines{
        "devices: space-separated device list",
        "stop DEVICES...: stop embeded animation",
        "start DEVICES..: start embeded animation",
        "color COL BRIGHTNESS DEVICES...: set color(3,6,24,48 bytes: hex values)",
        "anims: list available animations",
        "wlist: list available widgets",
        "wcreate UID NAME ARGS: create a new widget",
        "wset UID VAL: set widget displayed value",
        "wanim UID ANIM FREQ ANIMARGS: assign animation to widget",
        "wfreq UID FREQ: change current animation frequency",
        "wstop UID: stop animation",
        "dump: dump color state of all devices",
        "reorder DEVICES...: Update ordering of devices",
    };
    return lines;
}

}  // namespace glint::test
