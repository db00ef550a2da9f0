// Headless Chromium driven over its DevTools pipe: open a page, evaluate script in it, take screenshots.
// Every wait is bounded; a wait that runs out, or a browser that dies, throws with the browser's log.
#pragma once

#include "process.h"
#include "temp-dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace glint::test {

/// One headless Chromium with a fresh profile and one page tab.
class HeadlessChromium {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;
    using Json = nlohmann::json;

    /// Starts `chromium` from PATH with a window of `width` by `height` CSS pixels; throws when it
    /// cannot be started or gives no page within `timeout`.
    explicit HeadlessChromium(int width = 1100, int height = 700, Ms timeout = Ms(30000))
    {
        start(width, height);
        try {
            const Json target = call("Target.createTarget", {{"url", "about:blank"}}, "", timeout);
            const Json attached =
                call("Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, "", timeout);
            _session = attached.at("sessionId").get<std::string>();
            call("Runtime.enable", Json::object(), _session, timeout);
        } catch (...) {
            stop();
            throw;
        }
    }
    ~HeadlessChromium() { stop(); }
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    /// Loads `url` in the page tab (returns once the navigation is under way, not when it finished).
    void open(const std::string& url, Ms timeout = Ms(10000))
    {
        const Json result = call("Page.navigate", {{"url", url}}, _session, timeout);
        if (result.contains("errorText"))
            throw std::runtime_error("cannot open " + url + ": " + result["errorText"].get<std::string>());
    }

    /// The value of the script `expression` evaluated in the page (it must give JSON-able data); throws
    /// when the script throws.
    Json evaluate(const std::string& expression, Ms timeout = Ms(10000))
    {
        const Json result = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                                 _session, timeout);
        if (result.contains("exceptionDetails"))
            throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
        return result.at("result").value("value", Json());
    }

    /// Polls `expression` every 50 ms until `done` accepts its value; the last value either way.
    template <typename Done>
    Json evaluateUntil(const std::string& expression, Done done, Ms timeout = Ms(15000))
    {
        const auto end = Clock::now() + timeout;
        for (;;) {
            Json value = evaluate(expression);
            if (done(value) || Clock::now() >= end)
                return value;
            std::this_thread::sleep_for(Ms(50));
        }
    }

    /// Writes a PNG of the whole page to `path`.
    void screenshot(const std::string& path, Ms timeout = Ms(15000))
    {
        const Json result =
            call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, _session, timeout);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << decodeBase64(result.at("data").get<std::string>());
    }

    /// Uncaught script errors of the page so far, one line each.
    const std::vector<std::string>& scriptErrors() const { return _scriptErrors; }
    /// What the browser wrote on its standard output and error so far.
    std::string log() const { return _log.read(); }

private:
    void start(int width, int height)
    {
        // Chromium reads commands from descriptor 3 and writes replies to 4, each closed by a NUL byte.
        int toBrowser[2];
        int fromBrowser[2];
        if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        // Out of the way of 3 and 4, so that placing one end there cannot overwrite the other.
        for (int* fd : {&toBrowser[0], &toBrowser[1], &fromBrowser[0], &fromBrowser[1]}) {
            const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 10);
            ::close(*fd);
            *fd = moved;
        }
        ::signal(SIGPIPE, SIG_IGN);

        std::vector<std::string> args{"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                      "--no-first-run", "--disable-background-networking",
                                      "--disable-component-update", "--disable-sync", "--disable-extensions",
                                      "--user-data-dir=" + _profile.path(), "--remote-debugging-pipe",
                                      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                      "about:blank"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, _log.path().c_str(), O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
        posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
        // A group of its own, so that its helper processes end with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int rc = posix_spawnp(&_pid, "chromium", &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        _write = toBrowser[1];
        _read = fromBrowser[0];
        if (rc != 0) {
            _pid = -1;
            closePipes();
            throw std::runtime_error(std::string("cannot start chromium (scripts/install-deps installs it): ")
                                     + std::strerror(rc));
        }
    }

    void stop()
    {
        if (_pid > 0) {
            try {
                send({{"id", ++_lastId}, {"method", "Browser.close"}});
            } catch (const std::exception&) {
                // Already gone: reaped below.
            }
            // The group is killed while its leader is not yet reaped, so that its id cannot have been
            // reused: helpers that outlive the browser would hold the profile directory.
            const auto end = Clock::now() + Ms(5000);
            siginfo_t info{};
            while (waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0
                   && Clock::now() < end)
                std::this_thread::sleep_for(Ms(20));
            ::kill(-_pid, SIGKILL);
            int status;
            waitpid(_pid, &status, 0);
            _pid = -1;
        }
        closePipes();
    }

    void closePipes()
    {
        for (int* fd : {&_write, &_read}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    void send(const Json& message)
    {
        const std::string text = message.dump() + '\0';
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(_write, text.data() + done, text.size() - done);
            if (n <= 0)
                throw std::runtime_error("chromium stopped taking commands; its log:\n" + log());
            done += static_cast<std::size_t>(n);
        }
    }

    // Sends one command and waits for its answer; events that come meanwhile are looked at and dropped.
    Json call(const std::string& method, const Json& params, const std::string& session, Ms timeout)
    {
        Json message{{"id", ++_lastId}, {"method", method}, {"params", params}};
        if (!session.empty())
            message["sessionId"] = session;
        send(message);
        const auto end = Clock::now() + timeout;
        for (;;) {
            const Json answer = Json::parse(nextMessage(method, end));
            if (answer.value("id", 0) != _lastId) {
                noteEvent(answer);
                continue;
            }
            if (answer.contains("error"))
                throw std::runtime_error(method + " failed: " + answer["error"].dump());
            return answer.value("result", Json::object());
        }
    }

    void noteEvent(const Json& event)
    {
        if (event.value("method", "") == "Runtime.exceptionThrown")
            _scriptErrors.push_back(event["params"]["exceptionDetails"].dump());
    }

    std::string nextMessage(const std::string& method, Clock::time_point end)
    {
        for (;;) {
            const auto nul = _buffer.find('\0');
            if (nul != std::string::npos) {
                std::string message = _buffer.substr(0, nul);
                _buffer.erase(0, nul + 1);
                return message;
            }
            const auto left = std::chrono::duration_cast<Ms>(end - Clock::now()).count();
            if (left <= 0)
                throw std::runtime_error("chromium did not answer " + method + " in time; its log:\n" + log());
            pollfd readable{_read, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::read(_read, chunk, sizeof chunk);
            if (n <= 0)
                throw std::runtime_error("chromium ended while asked " + method + "; its log:\n" + log());
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    static std::string decodeBase64(std::string text)
    {
        using namespace boost::archive::iterators;
        using Bytes = transform_width<binary_from_base64<std::string::const_iterator>, 8, 6>;
        const auto data = text.find_last_not_of('=');
        const std::size_t padding = data == std::string::npos ? text.size() : text.size() - data - 1;
        text.replace(text.size() - padding, padding, padding, 'A');
        std::string bytes(Bytes(text.cbegin()), Bytes(text.cend()));
        bytes.resize(bytes.size() - padding);
        return bytes;
    }

    TempDir _profile;
    TempFile _log;
    pid_t _pid = -1;
    int _write = -1;
    int _read = -1;
    int _lastId = 0;
    std::string _session;
    std::string _buffer;
    std::vector<std::string> _scriptErrors;
};

}  // namespace glint::test
