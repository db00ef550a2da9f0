// Runs a program for an end-to-end test: argv, extra environment, standard input from a text or a pipe,
// standard output and error captured in temporary files that the test can poll.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace glint::test {

/// Where the child's standard input comes from.
enum class Stdin {
    Null,  ///< /dev/null: the child reads end of input at once
    Text,  ///< the `input` text, then end of input
    Pipe,  ///< a pipe the test writes with writeStdin() and ends with closeStdin()
    Closed ///< no descriptor 0 at all, as a service manager or `<&-` may start a program
};

/// A temporary file removed with its owner.
class TempFile {
public:
    TempFile() : _path(tempDir() + "/glint-test-XXXXXX")
    {
        int fd = mkstemp(&_path[0]);
        if (fd < 0)
            throw std::runtime_error("mkstemp: " + std::string(std::strerror(errno)));
        ::close(fd);
    }
    explicit TempFile(const std::string& content) : TempFile() { write(content); }
    ~TempFile() { std::remove(_path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    /// The file's path.
    const std::string& path() const { return _path; }
    /// Replaces the content by `content` (bytes as given).
    void write(const std::string& content) const { std::ofstream(_path, std::ios::binary) << content; }
    /// The whole content.
    std::string read() const
    {
        std::ifstream in(_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    static std::string tempDir()
    {
        const char* dir = std::getenv("TMPDIR");
        return dir && *dir ? dir : "/tmp";
    }
    std::string _path;
};

/// A running child process; a child still running when the object dies is killed and reaped.
class Process {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    /// Starts argv[0] (a path) with argv; `env` entries "NAME=VALUE" are added to (or replace in) the
    /// test's own environment, "NAME" alone removes NAME.
    explicit Process(std::vector<std::string> argv, std::vector<std::string> env = {}, Stdin in = Stdin::Null,
                     const std::string& input = "")
    {
        TempFile inputFile(input);
        int pipeFds[2] = {-1, -1};
        if (in == Stdin::Pipe) {
            // A child that ends early must fail the test's write, not kill the test.
            ::signal(SIGPIPE, SIG_IGN);
            if (pipe2(pipeFds, O_CLOEXEC) != 0)
                throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in == Stdin::Pipe)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        else if (in == Stdin::Closed)
            posix_spawn_file_actions_addclose(&actions, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, in == Stdin::Text ? inputFile.path().c_str() : "/dev/null",
                                             O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, _out.path().c_str(), O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_addopen(&actions, 2, _err.path().c_str(), O_WRONLY | O_TRUNC, 0);

        std::vector<std::string> envText = mergedEnvironment(env);
        std::vector<char*> argvPtrs = pointers(argv);
        std::vector<char*> envPtrs = pointers(envText);
        int rc = posix_spawn(&_pid, argv.at(0).c_str(), &actions, nullptr, argvPtrs.data(), envPtrs.data());
        posix_spawn_file_actions_destroy(&actions);
        if (in == Stdin::Pipe) {
            ::close(pipeFds[0]);
            _stdin = pipeFds[1];
        }
        if (rc != 0) {
            closeStdin();
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
    }

    ~Process()
    {
        closeStdin();
        if (!_status) {
            ::kill(_pid, SIGKILL);
            int status;
            waitpid(_pid, &status, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    /// The child's process id.
    pid_t pid() const { return _pid; }
    /// Everything the child wrote to standard error so far.
    std::string err() const { return _err.read(); }
    /// Everything the child wrote to standard output so far.
    std::string out() const { return _out.read(); }

    /// Waits until standard error contains `text`; false after `timeout` or when the child ended without it.
    bool waitErr(const std::string& text, Ms timeout = Ms(10000)) { return waitFor(_err, text, timeout); }
    /// Waits until standard output contains `text`; false after `timeout` or when the child ended without it.
    bool waitOut(const std::string& text, Ms timeout = Ms(10000)) { return waitFor(_out, text, timeout); }

    /// The port of the line "listening on stdin and tcp N . Type help for command list."; throws when it
    /// does not appear within `timeout`.
    int listeningPort(Ms timeout = Ms(10000))
    {
        const std::string head = "listening on stdin and tcp ";
        const std::string tail = " . Type help for command list.\n";
        if (!waitErr(tail, timeout))
            throw std::runtime_error("no listening line; stderr: " + err());
        std::string text = err();
        auto at = text.find(head);
        if (at == std::string::npos)
            throw std::runtime_error("malformed listening line; stderr: " + text);
        return std::stoi(text.substr(at + head.size()));
    }

    /// Sends `sig` to the child.
    void signal(int sig) const { ::kill(_pid, sig); }

    /// The exit status (128 + signal number for a child killed by a signal), or nothing after `timeout`.
    std::optional<int> wait(Ms timeout = Ms(10000))
    {
        auto end = Clock::now() + timeout;
        while (!poll() && Clock::now() < end)
            std::this_thread::sleep_for(Ms(10));
        return _status;
    }
    /// True once the child has ended.
    bool ended() { return poll(); }

    /// Writes `text` to the child's standard input (Stdin::Pipe only).
    void writeStdin(const std::string& text) const
    {
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::write(_stdin, text.data() + done, text.size() - done);
            if (n <= 0)
                throw std::runtime_error("write to child stdin failed");
            done += static_cast<std::size_t>(n);
        }
    }
    /// Ends the child's standard input (Stdin::Pipe only).
    void closeStdin()
    {
        if (_stdin >= 0)
            ::close(_stdin);
        _stdin = -1;
    }

private:
    bool poll()
    {
        int status;
        if (!_status && waitpid(_pid, &status, WNOHANG) == _pid)
            _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return _status.has_value();
    }

    bool waitFor(const TempFile& file, const std::string& text, Ms timeout)
    {
        auto end = Clock::now() + timeout;
        for (;;) {
            bool over = poll();  // checked before reading, so that a last write before the end is still seen
            if (file.read().find(text) != std::string::npos)
                return true;
            if (over || Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(Ms(10));
        }
    }

    static std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes)
    {
        std::vector<std::string> result;
        for (char** e = environ; *e; ++e)
            result.emplace_back(*e);
        for (const auto& change : changes) {
            std::string name = change.substr(0, change.find('='));
            auto sameName = [&](const std::string& entry) { return entry.compare(0, name.size() + 1, name + "=") == 0; };
            result.erase(std::remove_if(result.begin(), result.end(), sameName), result.end());
            if (change.find('=') != std::string::npos)
                result.push_back(change);
        }
        return result;
    }

    static std::vector<char*> pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> result;
        for (auto& t : texts)
            result.push_back(&t[0]);
        result.push_back(nullptr);
        return result;
    }

    TempFile _out;
    TempFile _err;
    pid_t _pid = -1;
    int _stdin = -1;
    std::optional<int> _status;
};

}  // namespace glint::test
