#include "watch.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <istream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace glint::tool {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kPeriod = std::chrono::milliseconds(50);
constexpr auto kDeadline = std::chrono::seconds(3);
constexpr int kLeds = 8;
constexpr std::size_t kMaxLine = 64 * 1024;

struct Target {
    std::string host = "127.0.0.1";
    std::string port;
};

// "PORT", "HOST:PORT" or "[V6ADDRESS]:PORT"; the port is a decimal number from 1 to 65535.
std::optional<Target> parseTarget(const std::string& text)
{
    Target target;
    const auto colon = text.rfind(':');
    target.port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos && colon > 0) {
        target.host = text.substr(0, colon);
        if (target.host.size() > 2 && target.host.front() == '[' && target.host.back() == ']')
            target.host = target.host.substr(1, target.host.size() - 2);
    }
    const bool digits = !target.port.empty() && target.port.size() <= 5 &&
                        std::all_of(target.port.begin(), target.port.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoul(target.port) == 0 || std::stoul(target.port) > 65535)
        return std::nullopt;
    return target;
}

// One line of the "shown" answer: "SERIAL present|gone COLOR48 BRIGHTNESS".
struct Row {
    std::string serial;
    bool present = false;
    std::vector<std::string> leds;  // kLeds texts of 6 lower-case hex digits
};

std::optional<Row> parseRow(const std::string& line)
{
    std::istringstream words(line);
    Row row;
    std::string presence;
    std::string colours;
    words >> row.serial >> presence >> colours;
    const bool hex = std::all_of(colours.begin(), colours.end(), [](unsigned char c) { return std::isxdigit(c); });
    if (!words || (presence != "present" && presence != "gone") || colours.size() != 6 * kLeds || !hex)
        return std::nullopt;
    row.present = presence == "present";
    std::transform(colours.begin(), colours.end(), colours.begin(), [](unsigned char c) { return std::tolower(c); });
    for (int led = 0; led < kLeds; ++led)
        row.leds.push_back(colours.substr(static_cast<std::size_t>(led) * 6, 6));
    return row;
}

// A word from the server never moves the cursor or changes colours of the terminal.
std::string printable(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, '?');
    return text;
}

// "\e[48;2;R;G;Bm" and two blanks: one LED as a block of its colour.
std::string block(const std::string& rgb)
{
    std::string escape = "\x1b[48;2";
    for (std::size_t at = 0; at < 6; at += 2)
        escape += ';' + std::to_string(std::stoul(rgb.substr(at, 2), nullptr, 16));
    return escape + "m  ";
}

std::string terminalRow(const std::string& line)
{
    const auto row = parseRow(line);
    if (!row)
        return printable(line);
    std::string text = printable(row->serial) + (row->present ? " present " : " gone    ");
    for (const auto& led : row->leds)
        text += block(led);
    return text + "\x1b[0m";
}

std::string plainRow(const std::string& line)
{
    const auto row = parseRow(line);
    if (!row)
        return line;
    std::string text = row->serial + (row->present ? " present" : " gone");
    for (const auto& led : row->leds)
        text += ' ' + led;
    return text;
}

void writeOut(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// One connection, one "shown" outstanding at a time, all on one thread: the loop runs the socket, the
// refresh timer, the answer deadline and the signals that end the view.
class Watch {
public:
    explicit Watch(bool terminal) : _terminal(terminal) {}

    int run(const Target& target)
    {
        _signals.async_wait([this](const error_code& error, int) {
            if (!error)
                _io.stop();
        });
        const std::string where = target.host + ":" + target.port;
        error_code error;
        const auto endpoints = tcp::resolver(_io).resolve(target.host, target.port, error);
        if (error) {
            _message = "cannot resolve " + target.host + ": " + error.message();
        } else {
            armDeadline("cannot connect to " + where + ": no answer");
            asio::async_connect(_socket, endpoints, [this, where](const error_code& e, const tcp::endpoint&) {
                if (e)
                    fail("cannot connect to " + where + ": " + e.message());
                else
                    request();
            });
            _io.run();
        }
        if (_drawn)
            writeOut("\x1b[0m\x1b[?25h");
        if (!_message.empty())
            std::fprintf(stderr, "glint: %s\n", _message.c_str());
        return _message.empty() ? 0 : 1;
    }

private:
    void fail(const std::string& message)
    {
        _message = message;
        _io.stop();
    }

    // A server that ends the connection shows as an end of file or, when a request crossed the close, as a reset.
    void lost(const error_code& error)
    {
        const bool closed = error == asio::error::eof || error == asio::error::connection_reset ||
                            error == asio::error::broken_pipe;
        fail(closed ? "the server closed the connection" : "connection lost: " + error.message());
    }

    // A server without "shown" writes nothing back: without a deadline the view would wait for ever.
    void armDeadline(const std::string& message)
    {
        _deadline.expires_after(kDeadline);
        _deadline.async_wait([this, message](const error_code& error) {
            if (!error)
                fail(message);
        });
    }

    void request()
    {
        _sentAt = std::chrono::steady_clock::now();
        armDeadline(_answered ? "no answer to shown for 3 seconds" : "no answer to shown: is the server older?");
        asio::async_write(_socket, asio::buffer(kRequest), [this](const error_code& error, std::size_t) {
            if (error)
                lost(error);
            else
                readLine();
        });
    }

    void readLine()
    {
        asio::async_read_until(_socket, _input, '\n', [this](const error_code& error, std::size_t) {
            if (error) {
                lost(error);
                return;
            }
            std::string line;
            std::getline(_in, line);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty()) {
                _answer.push_back(line);
                readLine();
                return;
            }
            answered();
        });
    }

    void answered()
    {
        _deadline.cancel();
        _answered = true;
        if (!_shown || _answer != *_shown) {
            _shown = std::move(_answer);
            draw();
        }
        _answer.clear();
        _tick.expires_at(_sentAt + kPeriod);
        _tick.async_wait([this](const error_code& error) {
            if (!error)
                request();
        });
    }

    void draw()
    {
        const std::vector<std::string> lines = _shown->empty() ? std::vector<std::string>{"(no bars)"} : *_shown;
        std::string text;
        if (!_terminal) {
            for (const auto& line : lines)
                text += plainRow(line) + '\n';
            writeOut(text + '\n');
            return;
        }
        // Back to the first row of the last drawing; what the new one does not cover is cleared.
        text = _drawn ? "\x1b[" + std::to_string(_drawnRows) + "A\r" : "\x1b[?25l";
        for (const auto& line : lines)
            text += "\x1b[2K" + terminalRow(line) + '\n';
        writeOut(text + "\x1b[J");
        _drawn = true;
        _drawnRows = lines.size();
    }

    static constexpr std::string_view kRequest = "shown\n";

    const bool _terminal;
    asio::io_context _io;
    asio::signal_set _signals{_io, SIGINT, SIGTERM};
    tcp::socket _socket{_io};
    asio::steady_timer _tick{_io};
    asio::steady_timer _deadline{_io};
    asio::streambuf _input{kMaxLine};  // a peer that never ends its line fails the read instead of filling memory
    std::istream _in{&_input};
    std::chrono::steady_clock::time_point _sentAt;
    std::vector<std::string> _answer;  // the lines of the answer being read
    std::optional<std::vector<std::string>> _shown;  // the last answer drawn
    bool _answered = false;
    bool _drawn = false;
    std::size_t _drawnRows = 0;
    std::string _message;  // why the view ended, when not by a signal
};

}  // namespace

int watch(const std::string& target)
{
    const auto parsed = parseTarget(target);
    if (!parsed) {
        std::fprintf(stderr, "glint: '%s' is not [HOST:]PORT\nTry 'glint --help'.\n", target.c_str());
        return 2;
    }
    return Watch(isatty(STDOUT_FILENO) != 0).run(*parsed);
}

}  // namespace glint::tool
