// The built server on simulated bars, with every report written to a bar traced, for end-to-end tests.
#pragma once

#include "server_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace glint::test {

/// What one command line did: its error-stream text and the reports it wrote to bars ("SERIAL HEX64"),
/// grouped by serial (see byBar).
struct Outcome {
    std::string err;
    std::vector<std::string> reports;
};

/// `reports` ("SERIAL HEX64") ordered by serial, each bar's own reports in the order they came: bars are
/// served in parallel, so only the order within one bar is fixed.
inline std::vector<std::string> byBar(std::vector<std::string> reports)
{
    std::stable_sort(reports.begin(), reports.end(),
                     [](const std::string& a, const std::string& b) { return a.substr(0, a.find(' ')) < b.substr(0, b.find(' ')); });
    return reports;
}

/// The trace line of a report to `serial` whose leading bytes are `hex` (the rest zero).
inline std::string report(const std::string& serial, const std::string& hex)
{
    return serial + " " + hex + std::string(64 - hex.size(), '0');
}

/// The trace line of a colour report: code 0, the 48 colour digits, the brightness byte.
inline std::string colorReport(const std::string& serial, const std::string& digits, const std::string& brightness)
{
    return report(serial, "00" + digits + brightness);
}

/// A server started with `args` on the bars `bars` (GLINT_SIM_BARS form) plus the environment `env`.
class SimServer {
public:
    explicit SimServer(const std::string& bars, std::vector<std::string> env = {},
                       const std::vector<std::string>& args = {"-n"})
        : server(args, environment(bars, std::move(env))), client(server.port)
    {
    }

    /// Runs `line` and returns what it did; a "devices" sent after it marks its end, as commands run in order.
    Outcome run(const std::string& line)
    {
        const std::size_t errMark = server.process.err().size();
        const std::size_t traceMark = trace.read().size();
        client.send(line + "\n");
        client.ask("devices");
        return {server.process.err().substr(errMark), byBar(lines(trace.read().substr(traceMark)))};
    }

    /// The group's device list.
    std::vector<std::string> devices() { return client.ask("devices"); }

    TempFile trace;
    Server server;
    LineClient client;

private:
    std::vector<std::string> environment(const std::string& bars, std::vector<std::string> env) const
    {
        env.push_back("LD_PRELOAD=" GLINT_SIM_LIB);
        env.push_back("GLINT_SIM_BARS=" + bars);
        env.push_back("GLINT_SIM_TRACE=" + trace.path());
        for (const char* unset : {"DEBUG", "DISABLE_READ", "GLINT_SIM_STATE", "GLINT_SIM_LATENCY_US"})
            if (std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(unset, 0) == 0; })
                == env.end())
                env.push_back(unset);
        return env;
    }

public:
    /// The lines of `text`, without their line feeds.
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
};

}  // namespace glint::test
