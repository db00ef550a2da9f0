// Command lines run by the server's request handler on six fake devices, as the event loop runs
// them but without sockets: every command, widget and animation argument. An input is a short
// script (one command per line, at most 16) so that widgets exist for the commands that need
// them; the widgets, their animation threads and the group are torn down after every input.
// Properties: nothing crashes, hangs or throws out of the handler, a reply is empty or ends
// with its closing line feed, and the status line of every outcome is exactly one line.
#include "null_client.h"
#include "registry.h"
#include "replies.h"
#include "request_handler.h"
#include "settings.h"

#include "fuzz_check.h"

#include <glint/libclient.h>

#include <cstdint>
#include <memory>
#include <string>

using glint::fuzz::require;

namespace {

constexpr int kFakeDevices = 6;
constexpr int kMostLines = 16;

glint::server::NullClient& fakeDevices() {
    static glint::server::NullClient* client = [] {
        auto* made = new glint::server::NullClient;
        for (int i = 0; i < kFakeDevices; ++i)
            made->_devices.push_back(std::to_string(i));
        return made;
    }();
    return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    boost::asio::io_context io;
    glint::server::Registry registry;
    glint::Group group(fakeDevices(), fakeDevices().devices());
    glint::server::Settings settings;
    settings.maxWidgets = 8;
    settings.maxAnimations = 4;
    {
        glint::server::Widgets widgets;
        glint::server::RequestHandler handler(io, registry, fakeDevices(), nullptr, group, widgets, settings);
        size_t start = 0;
        for (int n = 0; n < kMostLines && start < script.size(); ++n) {
            const size_t end = script.find('\n', start);
            const std::string line = script.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const glint::server::CommandResult result = handler.run(line);
            require(result.reply.empty() || result.reply.back() == '\n', "a reply without its closing line feed");
            const std::string status = glint::server::statusLine(result);
            require(status.find('\n') == status.size() - 1, "a status line that is not one line");
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }  // the widgets go first: their animations paint into the group
    return 0;
}
