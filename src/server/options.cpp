/*
 * Parses the command line into Options. A table of options taking a value maps each short or long
 * name to a setter. parseOptions walks the words: a table option takes the next word as its value,
 * flags are handled directly, and every other word is kept as a command file. It returns -1 to go
 * on, 0 after help or version output, and 2 after a usage error. The number and limit helpers
 * build setters from pointers to members, so each table row only names its field.
 */
#include "options.h"

#include "numbers.h"

#include <boost/version.hpp>

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>

namespace glint::server {

namespace {

using Setter = std::function<bool(Options&, const char*)>;

/// An option that takes the next word as its value.
struct ValueOption {
    const char* shortName;  ///< empty when there is only the long form
    const char* longName;
    Setter set;             ///< false when the value is not acceptable
};

Setter number(int Options::*field)
{
    return [field](Options& o, const char* value) {
        // Narrowed to int with no range check; this setter never refuses a value.
        o.*field = static_cast<int>(glint::readNumber(value));
        return true;
    };
}

// A limit must allow something: a count or size of at least 1.
Setter limit(std::size_t Settings::*field)
{
    return [field](Options& o, const char* value) {
        const long n = glint::readNumber(value);
        // "0" and "-3" are refused, so parseOptions reports the option and returns 2; "5" stores
        // 5.
        if (n < 1)
            return false;
        o.settings.*field = static_cast<std::size_t>(n);
        return true;
    };
}

const std::vector<ValueOption>& valueOptions()
{
    // A function-local static, built on the first call and shared by every later lookup.
    static const std::vector<ValueOption> options{
        {"-f", "--fake", number(&Options::fake)},
        {"-p", "--port", number(&Options::port)},
        {"-b", "--bind",
         [](Options& o, const char* value) {
             o.bind = value;
             return true;
         }},
        {"", "--max-line", limit(&Settings::maxLine)},
        {"", "--max-widgets", limit(&Settings::maxWidgets)},
        {"", "--max-animations", limit(&Settings::maxAnimations)},
        {"", "--max-connections", limit(&Settings::maxConnections)},
        {"", "--http",
         [](Options& o, const char* value) {
             // Only the low 16 bits are kept, so httpPort is never negative and --http always
             // turns the port on; 70000 becomes 4464.
             o.httpPort = static_cast<int>(glint::readNumber(value) & 0xFFFF);
             return true;
         }},
        {"", "--max-http-connections", limit(&Settings::maxHttpConnections)},
        {"", "--http-timeout",
         [](Options& o, const char* value) {
             const long n = glint::readNumber(value);
             // Below 1 ms is refused, as for the limits.
             if (n < 1)
                 return false;
             o.settings.httpTimeout = std::chrono::milliseconds(n);
             return true;
         }},
        {"", "--rescan-interval",
         [](Options& o, const char* value) {
             // Negative values are clamped to 0, rescan only on command, instead of refused; "-5"
             // gives 0.
             o.settings.rescanInterval = std::chrono::milliseconds(std::max(0L, glint::readNumber(value)));
             return true;
         }},
    };
    return options;
}

const ValueOption* findValueOption(const std::string& word)
{
    // A word matches by either name; the first matching row wins.
    for (const ValueOption& option : valueOptions())
        if (word == option.shortName || word == option.longName)
            return &option;
    return nullptr;
}

void optionList()
{
    // Default-constructed, so the printed defaults follow Settings' own initialisers.
    const Settings defaults;
    std::cerr << "options:\n"
              << "\t -n, --no-stdin: Do not listen on stdin\n"
              << "\t -f, --fake N: run on N fake devices instead of the attached bars\n"
              << "\t -p, --port PORT: TCP port to listen on (0: chosen by the system)\n"
              << "\t -b, --bind ADDRESS: listen on ADDRESS only (IPv4 or IPv6 literal, or a host name);"
                 " without it every IPv4 address\n"
              << "\t -q, --quiet: no echo line per command (colours set, connections closed in order)\n"
              << "\t --max-line BYTES: drop a connection whose line passes BYTES (default " << defaults.maxLine << ")\n"
              << "\t --max-widgets N: most widgets at once (default " << defaults.maxWidgets << ")\n"
              << "\t --max-animations N: most running animations, one thread each (default "
              << defaults.maxAnimations << ")\n"
              << "\t --max-connections N: most open connections, feeders included (default "
              << defaults.maxConnections << ")\n"
              << "\t --http PORT: serve the live page, the JSON API and the WebSocket on PORT (0: chosen by the"
                 " system), on the --bind address; off without it\n"
              << "\t --http-read-only: the HTTP port refuses every request that changes something (403)\n"
              << "\t --max-http-connections N: most open HTTP connections, WebSocket viewers included (default "
              << defaults.maxHttpConnections << ")\n"
              << "\t --http-timeout MS: close an HTTP connection whose request or response stalls for MS"
                 " milliseconds (default " << defaults.httpTimeout.count() << ")\n"
              << "\t --rescan-interval MS: look for bars plugged in or out every MS milliseconds, 0: only on"
                 " \"rescan\" (default " << defaults.rescanInterval.count() << ")\n"
              << "\t -h: the usage above; --help: this list too; --version: the versions\n";
}

void versions()
{
    std::cout << "glint-server " GLINT_VERSION "\n"
              << "glint-lib " GLINT_VERSION "\n"
              << "glint-client " GLINT_VERSION "\n"
              << "Boost " << BOOST_VERSION / 100000 << '.' << BOOST_VERSION / 100 % 1000 << '.' << BOOST_VERSION % 100
              << "\n"
              << "hidapi " << hid_version_str() << "\n";
}

}  // namespace

void usage(const char* program)
{
    std::cerr << "usage: " << program << " [-n] [-f fakeDeviceCount] [-p port] [FILES...]\n"
              << "\t -n: Do not listen on stdin\n"
              << "\t -p PORT: TCP port to listen on\n"
              << "\t FILES: files containing commands to run\n";
}

int parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (const ValueOption* option = findValueOption(word)) {
            // A value option as the last word has no value to take.
            if (i + 1 == argc) {
                usage(argv[0]);
                return 2;
            }
            // Advancing past the value keeps it from being read as a file name.
            const char* value = argv[++i];
            if (!option->set(o, value)) {
                // Only the limit setters and --http-timeout ever return false, each for a value
                // below 1, which this message describes.
                std::cerr << argv[0] << ": " << option->longName << " wants a positive number, not \"" << value
                          << "\"\n";
                return 2;
            }
        } else if (word == "-n" || word == "--no-stdin") {
            o.listenCin = false;
        } else if (word == "-q" || word == "--quiet") {
            o.settings.quiet = true;
        } else if (word == "--http-read-only") {
            o.settings.httpReadOnly = true;
        } else if (word == "-h" || word == "--help") {
            usage(argv[0]);
            // -h prints the usage alone, --help adds the option list; both end the run with status
            // 0.
            if (word == "--help")
                optionList();
            return 0;
        } else if (word == "--version") {
            versions();
            return 0;
        } else {
            // Unrecognised words, including unknown dash options, become command file names.
            o.files.push_back(word);
        }
    }
    // Every word was consumed without a reason to stop, so main goes on.
    return -1;
}

}  // namespace glint::server
