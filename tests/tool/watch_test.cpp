// glint watch against a stand-in server that answers "shown" from a script, in plain mode (its output
// is a file, not a terminal).
#include "process.h"
#include "server_run.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <istream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using glint::test::LineClient;
using glint::test::Process;

// Forty-eight hex digits, which is eight six-digit colours; the tests below expect each one
// printed as ff0000.
const std::string kRed = "ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000";
// Mixes upper and lower case; the plain output below shows its eight colours in lower case, the
// first being 0000ff.
const std::string kMixed = "0000FF00ff00ff0000000000ffffff0000ff00ff00ff0000";

// One connection: each request line is counted and answered with the next answer of the script (the last
// one again once the script is used up); an empty answer is never sent (an older server says nothing),
// and `hangUpAfter` answers end the connection.
class ShownPeer {
public:
    // The acceptor is already bound and listening once the member initialisers have run, so port()
    // is usable at once and a client may connect before serve() reaches accept. An hangUpAfter of
    // 0 never ends the connection, because the count is at least 1 when compared.
    explicit ShownPeer(std::vector<std::string> answers, std::size_t hangUpAfter = 0)
        : _answers(std::move(answers)), _hangUpAfter(hangUpAfter)
    {
        _thread = std::thread([this] { serve(); });
    }
    // Joins the serving thread, so it waits until the client has closed the connection or the
    // hang-up count was reached.
    ~ShownPeer() { _thread.join(); }

    std::string port() const { return std::to_string(_acceptor.local_endpoint().port()); }
    std::size_t requests() const { return _requests; }
    // Every request line was "shown".
    bool onlyShown() const { return _onlyShown; }

private:
    void serve()
    {
        tcp::socket s(_io);
        _acceptor.accept(s);
        asio::streambuf input;
        std::istream lines(&input);
        boost::system::error_code error;
        // The loop stops on the first read error, which includes end of file when the client
        // disconnects; read_until returns at once when a full line is already buffered, so several
        // lines sent together are each handled.
        for (std::string line; asio::read_until(s, input, '\n', error), !error;) {
            std::getline(lines, line);
            _onlyShown = _onlyShown && line == "shown";
            // The index is clamped to the last answer: with two answers, requests 0, 1 and 2 get
            // the first, second and second.
            const std::string& answer = _answers[std::min(_requests.load(), _answers.size() - 1)];
            ++_requests;
            if (!answer.empty())
                asio::write(s, asio::buffer(answer), error);
            // Returning destroys the socket, which closes the connection the client is reading.
            if (_requests == _hangUpAfter)
                return;
        }
    }

    asio::io_context _io;
    tcp::acceptor _acceptor{_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::vector<std::string> _answers;
    std::size_t _hangUpAfter;
    std::atomic<std::size_t> _requests{0};
    std::atomic<bool> _onlyShown{true};
    std::thread _thread;
};

Process watch(const std::string& target)
{
    return Process({GLINT_BIN_DIR "/glint", "watch", target});
}

// Polls every 10 ms for up to 10 s and checks once more after the deadline, so a condition that
// becomes true at the last moment still counts.
bool waitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// glint watch with its standard output on a pseudo-terminal; collects what it draws.
class OnTerminal {
public:
    // Standard input is /dev/null and standard output is the terminal side of a new
    // pseudo-terminal; standard error is inherited.
    explicit OnTerminal(const std::string& port)
    {
        int terminal = -1;
        if (openpty(&_master, &terminal, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, terminal, 1);
        std::vector<std::string> argv{GLINT_BIN_DIR "/glint", "watch", port};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        // The parent closes its copy of the terminal side right after the spawn, so only the child
        // holds it.
        const int rc = posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(terminal);
        if (rc != 0)
            throw std::runtime_error("cannot start glint");
    }
    ~OnTerminal()
    {
        // Skipped once interrupt() has reaped the child and set _pid to -1, so an exited process
        // is not killed or waited for again.
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        ::close(_master);
    }

    // Collects output until `text` has appeared in it; false after 10 s.
    bool waitFor(const std::string& text)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (_out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
            readSome(10);
        return _out.find(text) != std::string::npos;
    }
    // Interrupts the program and returns its exit status once it ended; the rest of its output is collected.
    int interrupt()
    {
        ::kill(_pid, SIGINT);
        int status = 0;
        // Output is read while waiting, about 10 ms per round for up to 1000 rounds, so the child
        // is not held up by a full terminal buffer while it writes its last bytes.
        for (int i = 0; i < 1000 && waitpid(_pid, &status, WNOHANG) == 0; ++i)
            readSome(10);
        _pid = -1;
        // Drains whatever is left without waiting; the loop ends as soon as nothing is ready or a
        // read yields no bytes.
        while (readSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& out() const { return _out; }

private:
    // Returns true only when bytes were appended; a poll timeout, an error or an empty read all
    // give false.
    bool readSome(int timeoutMs)
    {
        pollfd p{_master, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(_master, chunk, sizeof chunk);
        if (n > 0)
            _out.append(chunk, static_cast<std::size_t>(n));
        return n > 0;
    }

    int _master = -1;
    pid_t _pid = -1;
    std::string _out;
};

TEST(Watch, RedrawsInPlaceOnATerminalAndRestoresItAtTheEnd)
{
    const std::string red = "\x1b[48;2;255;0;0m  ";
    const std::string blue = "\x1b[48;2;0;0;255m  ";
    // The first group has two lines, the second with an escape byte in its serial; the second
    // answer has one line, so the redraw must shrink from two rows to one.
    ShownPeer peer({"5B16C1DF present " + kRed + " 255\nBAD\x1b[2J gone " + kMixed + " 0\n\n",
                    "5B16C1DF gone " + std::string(48, 'f') + " 255\n\n"});
    OnTerminal view(peer.port());
    std::string redRow = "5B16C1DF present ";
    for (int led = 0; led < 8; ++led)
        redRow += red;
    // The first drawing hides the cursor, clears the row and draws eight 24-bit red background
    // cells, then resets attributes.
    ASSERT_TRUE(view.waitFor("\x1b[?25l\x1b[2K" + redRow + "\x1b[0m")) << view.out();
    // A serial cannot drive the terminal: its control bytes are shown as '?'.
    ASSERT_TRUE(view.waitFor("\x1b[2KBAD?[2J gone    " + blue)) << view.out();
    // The next drawing starts two rows up and clears what it no longer covers.
    ASSERT_TRUE(view.waitFor("\x1b[2A\r\x1b[2K5B16C1DF gone    \x1b[48;2;255;255;255m  ")) << view.out();
    // Clearing to the end of the screen removes the second row that the one-row drawing no longer
    // covers.
    ASSERT_TRUE(view.waitFor("\x1b[J")) << view.out();
    EXPECT_EQ(view.interrupt(), 0);
    const std::string restore = "\x1b[0m\x1b[?25h";
    ASSERT_GE(view.out().size(), restore.size());
    // After SIGINT the very last bytes must reset attributes and show the cursor again.
    EXPECT_EQ(view.out().substr(view.out().size() - restore.size()), restore);
}

TEST(Watch, PrintsABlockOfPlainLinesForEachChangeUntilInterrupted)
{
    const std::string first = "5B16C1DF present " + kRed + " 255\n0000000A gone " + kRed + " 0\n\n";
    const std::string second = "5B16C1DF present " + kMixed + " 128\n0000000A present " + kRed + " 255\n\n";
    // Three identical answers before the change show that unchanged groups are not printed again;
    // after the script runs out, the peer keeps repeating the second group.
    ShownPeer peer({first, first, first, second});
    Process p = watch(peer.port());
    const std::string red = " ff0000 ff0000 ff0000 ff0000 ff0000 ff0000 ff0000 ff0000\n";
    // Plain lines carry the serial, the state and the eight colours; the brightness numbers 255, 0
    // and 128 do not appear, and a blank line ends each block.
    const std::string expected = "5B16C1DF present" + red + "0000000A gone" + red + "\n" +
                                 "5B16C1DF present 0000ff 00ff00 ff0000 000000 ffffff 0000ff 00ff00 ff0000\n" +
                                 "0000000A present" + red + "\n";
    ASSERT_TRUE(p.waitOut(expected)) << p.out() << p.err();
    // It goes on asking, but prints nothing while nothing changes.
    ASSERT_TRUE(waitFor([&] { return peer.requests() >= 8; }));
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.out(), expected);
    EXPECT_EQ(p.err(), "");
    // Checks that every request watch sent, including those while nothing changed, was exactly
    // "shown".
    EXPECT_TRUE(peer.onlyShown());
}

TEST(Watch, AnEmptyGroupAndLinesItCannotReadAreShownAsTheyCome)
{
    // A bare blank line is an empty group, printed as "(no bars)"; a line that is not a bar line
    // is printed as it stands.
    ShownPeer peer({"\n", "something new\n\n"});
    Process p = watch("127.0.0.1:" + peer.port());
    ASSERT_TRUE(p.waitOut("(no bars)\n\nsomething new\n\n")) << p.out() << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(Watch, EndsWithAMessageWhenTheServerDoesNotAnswer)
{
    {
        // The empty answer is never sent, so watch gets no reply and must give up on its own with
        // status 1.
        ShownPeer older({""});
        Process p = watch(older.port());
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.err(), "glint: no answer to shown: is the server older?\n");
        EXPECT_EQ(p.out(), "");
    }
    {
        // Hangs up after the second answer, so the first block is printed before the closed
        // connection is reported.
        ShownPeer leaving({"5B16C1DF present " + kRed + " 255\n\n"}, 2);
        Process p = watch(leaving.port());
        EXPECT_EQ(p.wait(), 1);
        EXPECT_EQ(p.err(), "glint: the server closed the connection\n");
        EXPECT_NE(p.out().find("5B16C1DF present"), std::string::npos);
    }
    std::string unused;
    {
        asio::io_context io;
        tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        // The acceptor closes at the end of this scope, leaving a loopback port with no listener
        // so the connection is refused.
        unused = std::to_string(a.local_endpoint().port());
    }
    Process refused = watch(unused);
    EXPECT_EQ(refused.wait(), 1);
    // rfind with position 0 tests for a prefix; the end of the message varies and is not compared.
    EXPECT_EQ(refused.err().rfind("glint: cannot connect to 127.0.0.1:" + unused + ": ", 0), 0u) << refused.err();
}

TEST(Watch, ShowsWhatTheServersBarsWereSent)
{
    glint::test::Server server({"-n"}, {"LD_PRELOAD=" GLINT_SIM_LIB, "GLINT_SIM_BARS=0000000A,0000000B,0000000C"});
    LineClient client(server.port);
    const std::vector<std::string> bars{"0000000A", "0000000B", "0000000C"};
    // A server without "shown" says nothing to it, so the next reply is the device list.
    client.send("shown\n");
    const auto first = client.ask("devices");
    // If "shown" was ignored, the first reply is the device list itself.
    if (first == bars)
        GTEST_SKIP() << "this server has no 'shown' command";
    EXPECT_EQ(first.size(), bars.size());
    EXPECT_EQ(client.readReply(), bars);
    client.send("color 00ff00 255 0000000B\n");
    // Waiting for the devices reply makes sure the colour command was read before watch starts.
    EXPECT_EQ(client.ask("devices"), bars);
    Process p = watch(std::to_string(server.port));
    const std::string green = " 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00\n";
    ASSERT_TRUE(p.waitOut("0000000B present" + green)) << p.out() << p.err();
    // Bars that were never coloured are still listed, and the output starts with the first bar.
    EXPECT_EQ(p.out().rfind("0000000A present ", 0), 0u) << p.out();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.err(), "");
}

TEST(Watch, RejectsMalformedTargets)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"watch"}, {"watch", "0"}, {"watch", "host:"}, {"watch", "70000"}, {"watch", "12ab"},
          {"watch", "1", "2"}, {"-d", "0", "watch", "1"}}) {
        std::vector<std::string> argv{GLINT_BIN_DIR "/glint"};
        argv.insert(argv.end(), args.begin(), args.end());
        Process p(argv);
        EXPECT_EQ(p.wait(), 2) << args.back();
        EXPECT_NE(p.err().find("Try 'glint --help'."), std::string::npos) << args.back();
    }
}

}  // namespace
