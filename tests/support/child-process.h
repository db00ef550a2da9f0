// Runs a program as a child process for end-to-end tests: extra environment, standard output and
// standard error captured in files, a signal on request, and a kill if it outlives its allowance.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace glint::test {

/// A directory under /tmp that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/glint-test-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        _path = name;
    }
    ~TempDir() { std::system(("rm -rf '" + _path + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// The directory, or `name` inside it.
    std::string path(const std::string& name = "") const { return name.empty() ? _path : _path + "/" + name; }

private:
    std::string _path;
};

/// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Writes `text` to `path`, replacing it.
inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// How a child ended and what it printed.
struct ChildResult {
    int status = -1;   ///< exit status, or 128 + signal number when a signal ended it
    std::string out;   ///< standard output
    std::string err;   ///< standard error
};

/// One running child; its output goes to files in `dir`.
class Child {
public:
    /// Starts `argv` with the current environment plus `env` ("NAME=value" each, later ones win).
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir)
        : _out(dir + "/child.out"), _err(dir + "/child.err") {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            environment.emplace_back(*e);
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, _out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, _err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int failed = posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed)
            throw std::runtime_error("cannot start " + argv[0]);
    }
    ~Child() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Sends `signal` to the child.
    void signal(int signal) const { kill(_pid, signal); }

    /// What standard output holds so far.
    std::string outSoFar() const { return readFile(_out); }

    /// Waits for the end; a child still running after `allowance` is killed (a hang, not a timing check).
    ChildResult wait(std::chrono::seconds allowance = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + allowance;
        int raw = 0;
        while (waitpid(_pid, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(_pid, SIGKILL);
                waitpid(_pid, &raw, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        _pid = -1;
        ChildResult result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        result.out = readFile(_out);
        result.err = readFile(_err);
        return result;
    }

private:
    pid_t _pid = -1;
    std::string _out;
    std::string _err;
};

/// Runs `argv` to its end (see Child).
inline ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            const std::string& dir) {
    return Child(argv, env, dir).wait();
}

}  // namespace glint::test
