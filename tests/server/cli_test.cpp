// Command line, usage, exit statuses, the listening line, debug lines and signals.
#include "server_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>

using namespace glint::test;

namespace {

// This must match, byte for byte, the text the server writes for -h and for an option without a
// value, using the program path as serverPath() gives it.
std::string usageText(const std::string& program)
{
    return "usage: " + program + " [-n] [-f fakeDeviceCount] [-p port] [FILES...]\n"
           "\t -n: Do not listen on stdin\n"
           "\t -p PORT: TCP port to listen on\n"
           "\t FILES: files containing commands to run\n";
}

/// A socket bound (and, if asked, listening) on a port the system chose.
struct BoundPort {
    // The address is zeroed, so the socket binds to any interface on port 0 and the system picks
    // the port; getsockname then reads it back, and ntohs converts it from network order.
    explicit BoundPort(bool listening)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t size = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), size);
        // A listening socket holds the port, so the server's own bind on it fails.
        if (listening)
            ::listen(fd, 1);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    // Closing the socket in the destructor frees the port.
    ~BoundPort() { ::close(fd); }
    int fd;
    int port;
};

int freePort()
{
    // The temporary socket is closed at the end of this statement, so the port returned is no
    // longer bound by the test.
    return BoundPort(false).port;
}

}  // namespace

// -h wins wherever it appears, even after other options or before an option that lacks its value,
// and the server exits 0.
TEST(ServerCli, HelpOptionPrintsUsageAndStartsNothing)
{
    // --help prints the option list after the same four lines.
    const std::vector<std::vector<std::string>> cases{
        {"-h"}, {"--help"}, {"-f", "3", "-p", "1", "-h"}, {"-h", "-f"}, {"--help", "-p"}};
    for (const auto& args : cases) {
        Process p(Server::argv(args));
        EXPECT_EQ(p.wait(), 0);
        const std::string usage = usageText(serverPath());
        if (args[0] == "--help")
            EXPECT_EQ(p.err().substr(0, usage.size()), usage);
        else
            EXPECT_EQ(p.err(), usage);
        EXPECT_EQ(p.out(), "");
    }
}

TEST(ServerCli, OptionWithoutValueIsRejectedWithUsage)
{
    for (const char* option : {"-f", "-p", "--port"}) {
        Process p(Server::argv({"-n", option}));
        auto status = p.wait();
        // Asserting first keeps the dereference below from ever happening on an empty status.
        ASSERT_TRUE(status.has_value()) << option;
        EXPECT_NE(*status, 0) << option;
        EXPECT_EQ(p.err(), usageText(serverPath())) << option;
    }
}

TEST(ServerCli, FakeDeviceCountReadsLikeStrtol)
{
    struct Case {
        std::string value;
        std::size_t devices;
    };
    // The values are read like strtol with base 0: "0x10" is hex 16, "010" is octal 8, trailing
    // text is ignored ("2xyz" gives 2), and "-5" and "abc" give no devices.
    const std::vector<Case> cases{{"3", 3}, {"0x10", 16}, {"010", 8}, {"0", 0}, {"-5", 0}, {"abc", 0}, {"2xyz", 2}};
    for (const auto& c : cases) {
        Server s({"-n", "-f", c.value});
        LineClient client(s.port);
        auto devices = client.ask("devices");
        ASSERT_EQ(devices.size(), c.devices) << c.value;
        for (std::size_t i = 0; i < devices.size(); ++i)
            EXPECT_EQ(devices[i], std::to_string(i));
        // Each fake device dumps 48 zero hex digits, i.e. its 24 colour bytes all 0.
        EXPECT_EQ(client.ask("dump"), std::vector<std::string>(c.devices, std::string(48, '0'))) << c.value;
    }
}

TEST(ServerCli, LastValueOfARepeatedOptionWins)
{
    Server s({"-f", "7", "-n", "-f", "2"});
    LineClient client(s.port);
    EXPECT_EQ(client.ask("devices"), (std::vector<std::string>{"0", "1"}));
}

TEST(ServerCli, PortReadsLikeStrtolModulo65536)
{
    // For a port such as 40000, the three spellings are "0x9c40", "0116100" and "105536", and all
    // of them must land on 40000.
    const int port = freePort();
    char hex[16], octal[16];
    std::snprintf(hex, sizeof hex, "0x%x", port);
    std::snprintf(octal, sizeof octal, "0%o", port);
    for (const std::string& value : {std::string(hex), std::string(octal), std::to_string(port + 65536)}) {
        Server s({"-n", "-f", "1", "--port", value});
        EXPECT_EQ(s.port, port) << value;
        LineClient client(port);
        EXPECT_EQ(client.ask("devices"), std::vector<std::string>{"0"});
    }
    // "none" reads as 0, which leaves the choice of port to the system.
    Server chosen({"-n", "-f", "1", "-p", "none"});
    EXPECT_GT(chosen.port, 0);
}

TEST(ServerCli, PortInUseEndsWithPortAndReason)
{
    // Because the port is taken, the server's bind fails; its error text must name the port and
    // the system's reason, and it must never print the listening line.
    BoundPort taken(true);
    Process p(Server::argv({"-n", "-f", "1", "-p", std::to_string(taken.port)}));
    auto status = p.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(p.err().find(std::to_string(taken.port)), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("Address already in use"), std::string::npos) << p.err();
    EXPECT_EQ(p.err().find("listening on"), std::string::npos);
}

TEST(ServerCli, BothSignalsStopWithStatusZero)
{
    for (int sig : {SIGINT, SIGTERM}) {
        // A piped stdin stays open, so only the signal can end the server.
        Server s({"-f", "2"}, {}, Stdin::Pipe);
        LineClient client(s.port);
        EXPECT_EQ(client.ask("devices").size(), 2u);
        s.process.signal(sig);
        EXPECT_EQ(s.process.wait(), 0) << "signal " << sig;
    }
}

TEST(ServerCli, DebugLinesOnlyWithDebugSet)
{
    struct Case {
        const char* env;
        const char* start;    // what the error stream begins with
        const char* closing;  // text about closing the handles
        bool closingShown;
    };
    // In these cases, "DEBUG=0" turns the debug lines on, so setting the variable counts rather
    // than its value, while the bare entry "DEBUG" leaves them off.
    const Case cases[] = {
        {"DEBUG=0", "init hid\nfaking 2 devices\nlistening on stdin and tcp ", "Closing handles...\n", true},
        {"DEBUG", "listening on stdin and tcp ", "Closing handles", false},
    };
    for (const auto& c : cases) {
        Server s({"-n", "-f", "2"}, {c.env});
        s.process.signal(SIGTERM);
        ASSERT_EQ(s.process.wait(), 0) << c.env;
        const std::string err = s.process.err();
        // rfind with position 0 is a starts-with test.
        EXPECT_EQ(err.rfind(c.start, 0), 0u) << err;
        EXPECT_EQ(err.find(c.closing) != std::string::npos, c.closingShown) << err;
    }
}
