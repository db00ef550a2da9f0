// Long options, --help and --version, the bind address, quiet logs, a start without standard
// input, and comment lines in command files.
#include "server_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <csignal>
#include <cstring>

using namespace glint::test;

namespace {

// The short usage text, beginning with the server's own path. Both "-h" and an option missing its
// value print exactly this on the error stream.
const std::string usageText = "usage: " + serverPath() + " [-n] [-f fakeDeviceCount] [-p port] [FILES...]\n"
                              "\t -n: Do not listen on stdin\n"
                              "\t -p PORT: TCP port to listen on\n"
                              "\t FILES: files containing commands to run\n";

/// True when a TCP connection to `address` (an IPv4 or IPv6 literal) and `port` is accepted.
bool connects(const std::string& address, int port)
{
    // storage is zeroed so that unused bytes of either address form are zero. v4 and v6 view the
    // same storage, and only the form matching the literal is filled in.
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // IPv4 is tried first. inet_pton returns 1 only for a complete literal, so "::1" falls through
    // to the IPv6 branch and a host name throws.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        // Writing sin_family also sets storage.ss_family, which the socket call below reads to
        // pick the family.
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        // size is the length of the filled form, which connect needs.
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        size = sizeof *v6;
    } else {
        throw std::invalid_argument("no address literal: " + address);
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket is blocking, so the answer is known when connect returns. A failed socket counts
    // as no connection, and the descriptor is closed either way.
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

bool ipv6Loopback()
{
    // Binding a fresh IPv6 socket to ::1, with port 0 since a is zeroed, tells whether this host
    // has an IPv6 loopback at all.
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

}  // namespace

TEST(ServerOptions, ShortHelpIsTheUsageAndLongHelpAddsTheOptions)
{
    // With "-h" before "--version", only the usage text is printed and the exit code is 0. The
    // next test gives the two in the other order and gets only the version.
    Process shortHelp(Server::argv({"-h", "--version"}));
    EXPECT_EQ(shortHelp.wait(), 0);
    EXPECT_EQ(shortHelp.err(), usageText);
    EXPECT_EQ(shortHelp.out(), "");

    Process longHelp(Server::argv({"--help"}));
    EXPECT_EQ(longHelp.wait(), 0);
    const std::string err = longHelp.err();
    // The long help begins with the same usage text and then names each long option listed below.
    EXPECT_EQ(err.substr(0, usageText.size()), usageText);
    for (const char* option : {"--no-stdin", "--fake N", "--port PORT", "--bind ADDRESS", "--quiet", "--max-line BYTES",
                               "--max-widgets N", "--max-animations N", "--max-connections N", "--http PORT",
                               "--http-read-only", "--max-http-connections N", "--http-timeout MS", "--version"})
        EXPECT_NE(err.find(option), std::string::npos) << option;
}

TEST(ServerOptions, VersionNamesTheProgramAndItsLibraries)
{
    Process p(Server::argv({"--version", "-h"}));
    EXPECT_EQ(p.wait(), 0);
    const std::string out = p.out();
    // The first three lines name the server and its two libraries with the same GLINT_VERSION. The
    // Boost and hidapi lines follow later in the output.
    EXPECT_EQ(out.rfind("glint-server " GLINT_VERSION "\nglint-lib " GLINT_VERSION "\nglint-client " GLINT_VERSION "\n", 0),
              0u)
        << out;
    EXPECT_NE(out.find("\nBoost 1."), std::string::npos) << out;
    EXPECT_NE(out.find("\nhidapi "), std::string::npos) << out;
    EXPECT_EQ(p.err(), "");
}

TEST(ServerOptions, LongFormsMeanWhatTheShortOnesMean)
{
    // "--fake 0x3" must give three devices, so the count is also read in hexadecimal. The
    // "devices" text on standard input would write a reply to stdout if a feeder ran.
    Server s({"--no-stdin", "--fake", "0x3"}, {}, Stdin::Text, "devices\n");
    LineClient client(s.port);
    EXPECT_EQ(client.ask("devices"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(s.process.out(), "") << "--no-stdin starts no standard-input feeder";

    for (const char* option : {"--fake", "--bind", "--max-line"}) {
        // Each option is given at the end with no value: exit code 2 and the short usage.
        Process p(Server::argv({"-n", option}));
        EXPECT_EQ(p.wait(), 2) << option;
        EXPECT_EQ(p.err(), usageText) << option;
    }
    // Zero, negative and non-numeric limits are refused with exit code 2 and a message naming the
    // option.
    for (const char* bad : {"0", "-1", "many"}) {
        Process p(Server::argv({"-n", "-f", "1", "--max-widgets", bad}));
        EXPECT_EQ(p.wait(), 2) << bad;
        EXPECT_NE(p.err().find("--max-widgets"), std::string::npos) << p.err();
    }
}

TEST(ServerOptions, BindAddressDecidesWhereTheServerListens)
{
    // The standard-input feeder finds the server on the bound address.
    Server bound({"-f", "1", "-b", "127.0.0.2"}, {}, Stdin::Text, "devices\n");
    // The feeder's "devices" reply, "0" followed by an empty line, reaches stdout only if the
    // feeder found the server on 127.0.0.2.
    EXPECT_TRUE(bound.process.waitOut("0\n\n"));
    EXPECT_TRUE(connects("127.0.0.2", bound.port));
    EXPECT_FALSE(connects("127.0.0.1", bound.port));

    Server byName({"-n", "-f", "1", "--bind", "localhost"});
    EXPECT_TRUE(connects("127.0.0.1", byName.port));

    Server unbound({"-n", "-f", "1"});
    EXPECT_TRUE(connects("127.0.0.1", unbound.port));
    EXPECT_TRUE(connects("127.0.0.3", unbound.port)) << "without --bind every IPv4 address listens";

    Process unknown(Server::argv({"-n", "-f", "1", "-b", "no-such-host.invalid"}));
    // A host name that cannot be resolved ends the server with exit code 1 and a message naming
    // the host.
    EXPECT_EQ(unknown.wait(), 1);
    EXPECT_NE(unknown.err().find("no-such-host.invalid"), std::string::npos) << unknown.err();

    // The skip comes after all the IPv4 checks, so those still run on hosts without IPv6.
    if (!ipv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    Server v6({"-f", "1", "-b", "::1"}, {}, Stdin::Text, "devices\n");
    EXPECT_TRUE(v6.process.waitOut("0\n\n"));
    EXPECT_TRUE(connects("::1", v6.port));
    // Bound to ::1, the server takes no IPv4 connections.
    EXPECT_FALSE(connects("127.0.0.1", v6.port));
}

TEST(ServerOptions, QuietDropsOnlyThePerCommandEchoes)
{
    Server s({"-n", "-f", "1", "--quiet"});
    {
        LineClient client(s.port);
        client.send("color f00 100 0\nbogus\n");
        // The "devices" reply marks that both earlier lines ran. The client's scope then closes
        // the connection.
        EXPECT_EQ(client.ask("devices"), std::vector<std::string>{"0"});
    }
    LineClient marker(s.port);
    marker.send("marker\n");
    // Awaiting the marker's error means the stream is read only after the server has handled a
    // line sent after the first connection closed.
    ASSERT_TRUE(s.process.waitErr("invalid command marker\n"));
    const std::string err = s.process.err();
    // The colour echo and the connection-lost report are gone. The invalid command and the colour
    // command's device fault still appear.
    EXPECT_EQ(err.find("f00000f00000"), std::string::npos) << "no colour echo";
    EXPECT_EQ(err.find("connection lost: End of file"), std::string::npos);
    EXPECT_NE(err.find("invalid command bogus\n"), std::string::npos);
    EXPECT_NE(err.find("Device not found: 0"), std::string::npos);
}

TEST(ServerStart, ClosedStandardInputIsOpenedOnDevNull)
{
    Server s({"-f", "1"}, {}, Stdin::Closed);
    // target is zero-filled and readlink is given one byte less than its size, so the link text is
    // always NUL-terminated for EXPECT_STREQ.
    char target[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(s.process.pid()) + "/fd/0";
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");

    LineClient client(s.port);
    EXPECT_EQ(client.ask("devices"), std::vector<std::string>{"0"});
    // Reading the empty /dev/null as commands runs nothing, so no invalid command appears.
    EXPECT_EQ(s.process.err().find("invalid command"), std::string::npos) << s.process.err();
    s.process.signal(SIGTERM);
    // SIGTERM ends the server with exit code 0.
    EXPECT_EQ(s.process.wait(), 0);
}

TEST(CommandFiles, CommentLinesAreSkipped)
{
    // The first file ends with "#" and no line feed, and the second begins with the rest of that
    // line. The files are read as one stream, so the joined line is a comment. A "#" after a
    // command word starts no comment, so "bogus" is still reported.
    TempFile first("# a widget for the test\n  \t# indented comment\nwcreate d Digit 0 0 0 0 0\nbogus # not a comment\n#");
    TempFile second(" joined to the comment above\nwset d 1\n");
    Server s({"-n", "-f", "5", first.path(), second.path()});
    // The command files end like a connection reaching end of file; this report means both files
    // were read.
    ASSERT_TRUE(s.process.waitErr("connection lost: End of file\n"));
    const std::string err = s.process.err();
    EXPECT_EQ(err.find("invalid command #"), std::string::npos) << err;
    EXPECT_EQ(err.find("joined"), std::string::npos) << err;
    EXPECT_NE(err.find("invalid command bogus\n"), std::string::npos) << err;
    LineClient client(s.port);
    // Device 0 is no longer dark, which shows that the wcreate and wset lines between the comments
    // ran.
    EXPECT_NE(client.ask("dump")[0], std::string(48, '0')) << "the commands between the comments ran";
}
