// NetClient against the real server.
#include "process.h"

#include <glint/libclient.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using glint::test::Process;

namespace {

const std::string serverPath = GLINT_BIN_DIR "/glint-server";

/// A server on an ephemeral port with `extra` arguments; `env` as for Process.
struct Server {
    explicit Server(std::vector<std::string> extra, std::vector<std::string> env = {})
        : process(arguments(std::move(extra)), std::move(env)), port(std::to_string(process.listeningPort())) {}

    static std::vector<std::string> arguments(std::vector<std::string> extra) {
        std::vector<std::string> argv = {serverPath, "-n", "-p", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    Process process;
    std::string port;
};

/// Connects quietly: the client's "got '" lines go to the captured error stream.
std::string connectLogged(glint::NetClient& client, const std::string& port) {
    testing::internal::CaptureStderr();
    try {
        client.connect("127.0.0.1", port);
    } catch (...) {
        testing::internal::GetCapturedStderr();
        throw;
    }
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(NetClientWithServer, ListsTheFakeDevicesOnEveryConnect) {
    struct Case {
        const char* count;
        std::vector<std::string> devices;
        std::string diagnostics;
    };
    const Case cases[] = {
        {"0", {}, "finished\n"},
        {"3", {"0", "1", "2"}, "got '0\ngot '1\ngot '2\nfinished\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Server server({"-f", c.count});
        glint::NetClient client;
        EXPECT_EQ(connectLogged(client, server.port), c.diagnostics);
        EXPECT_EQ(client.devices(), c.devices);
        EXPECT_EQ(connectLogged(client, server.port), c.diagnostics);
        std::vector<std::string> twice = c.devices;
        twice.insert(twice.end(), c.devices.begin(), c.devices.end());
        EXPECT_EQ(client.devices(), twice);
    }
}
