/*
 * Builds Options from the command line, an optional password from the environment and the glint
 * server's defaults file. parseOptions walks argv and looks each option up in a table of setters;
 * each setter parses and stores one value and reports whether it was valid. After the loop,
 * parseOptions checks the options that depend on each other, then fills in the server port and
 * node name that the command line left open. portFromDefaults reads the port out of a shell-style
 * defaults file with shellWords' help, and parseEndpoint handles the HOST:PORT forms.
 */
#include "options.h"

#include "numbers.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

namespace glint::mqtt {

namespace {

const char* const usageText =
    "usage: glint-mqtt [options]\n"
    "  --server HOST:PORT     the glint server (default 127.0.0.1 and the port of\n"
    "                         /etc/default/glint-server, else 7777)\n"
    "  --broker HOST:PORT     the MQTT broker (default 127.0.0.1:1883)\n"
    "  --user NAME            broker user name\n"
    "  --password-file FILE   broker password: the file's first line\n"
    "                         (or the environment variable GLINT_MQTT_PASSWORD)\n"
    "  --cafile FILE          TLS with this CA certificate file\n"
    "  --capath DIR           TLS with the CA certificates of DIR\n"
    "  --cert FILE --key FILE TLS client certificate and its key\n"
    "  --node NAME            node name in topics (default the host name)\n"
    "  --prefix P             topic prefix (default glint)\n"
    "  --poll MS              how often the bars' colours are read (default 100)\n"
    "  --help, --version\n";

using Setter = std::function<bool(Options&, const std::string&)>;

// The value is stored even when empty; the false result still makes parseOptions exit with status
// 2.
Setter text(std::string Options::*field)
{
    return [field](Options& o, const std::string& value) {
        o.*field = value;
        return !value.empty();
    };
}

Setter endpoint(Endpoint Options::*field)
{
    return [field](Options& o, const std::string& value) {
        auto parsed = parseEndpoint(value, o.*field);
        if (parsed)
            o.*field = *parsed;
        return parsed.has_value();
    };
}

std::optional<int> strictNumber(const std::string& text, int low, int high)
{
    int n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be an in-range number: "100ms", " 100", "+100" and an overflowing value
    // all fail.
    if (error != std::errc() || end != text.data() + text.size() || n < low || n > high)
        return std::nullopt;
    return n;
}

bool readPasswordFile(Options& o, const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        std::cerr << "glint-mqtt: cannot read the password file " << path << "\n";
        return false;
    }
    // Without this, a CRLF file would put a carriage return into the password. An empty file
    // fails, but an empty first line is accepted as an empty password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    o.password = line;
    return true;
}

const std::map<std::string, Setter>& valueOptions()
{
    // Built once on first use and shared by every call; keys are option names as typed, before any
    // "=value".
    static const std::map<std::string, Setter> options{
        {"--server", endpoint(&Options::server)},
        {"--broker", endpoint(&Options::broker)},
        {"--user", text(&Options::user)},
        {"--password-file", readPasswordFile},
        {"--cafile", text(&Options::cafile)},
        {"--capath", text(&Options::capath)},
        {"--cert", text(&Options::cert)},
        {"--key", text(&Options::key)},
        {"--node",
         [](Options& o, const std::string& value) {
             o.node = sanitiseNode(value);
             return !value.empty();
         }},
        {"--prefix",
         [](Options& o, const std::string& value) {
             o.prefix = value;
             // '+' and '#' are MQTT's wildcard characters and cannot appear in a topic that is
             // published to.
             return !value.empty() && value.find_first_of("+#") == std::string::npos;
         }},
        {"--poll",
         [](Options& o, const std::string& value) {
             // The range is 10 ms to one hour. On failure, pollMs keeps its previous value and
             // parseOptions exits with status 2.
             auto n = strictNumber(value, 10, 3600000);
             o.pollMs = n.value_or(o.pollMs);
             return n.has_value();
         }},
    };
    return options;
}

std::string hostName()
{
    char name[256] = {};
    // The zero-filled buffer and the size one short of it keep the name terminated even when it is
    // cut. A failure or an empty name falls back to "glint".
    if (gethostname(name, sizeof name - 1) != 0 || !*name)
        return "glint";
    return name;
}

// The words of a shell value: quotes group, backslashes and expansions are not interpreted.
std::vector<std::string> shellWords(const std::string& value)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    // Example: "-v" '-p 8000' gives the two words -v and -p 8000. Empty quotes still make an empty
    // word, because they set inWord.
    for (char c : value) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

}  // namespace

std::optional<int> portFromDefaults(const std::string& fileText)
{
    const std::string variable = "GLINT_SERVER_OPTIONS=";
    std::optional<std::string> value;
    std::istringstream lines(fileText);
    for (std::string line; std::getline(lines, line);) {
        auto start = line.find_first_not_of(" \t");
        // A line counts only when its first non-blank text is the assignment itself.
        if (start != std::string::npos && line.compare(start, variable.size(), variable) == 0)
            value = line.substr(start + variable.size());  // the last assignment wins, as in the shell
    }
    if (!value)
        return std::nullopt;
    // The assignment's value is its first shell word (quotes removed); the service splits it at blanks.
    auto shellValue = shellWords(*value);
    // Example: GLINT_SERVER_OPTIONS="-v -p 8000" gives the shell word -v -p 8000, which splits
    // into -v, -p and 8000.
    std::istringstream split(shellValue.empty() ? "" : shellValue.front());
    std::vector<std::string> words{std::istream_iterator<std::string>(split), std::istream_iterator<std::string>()};
    std::optional<std::string> portText;
    // The accepted forms are -p N, --port N, --port=N and -pN, and the last one wins. A -p
    // followed directly by '-' is not read as a joined value, and a trailing -p with no value is
    // ignored.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if ((w == "-p" || w == "--port") && i + 1 < words.size())
            portText = words[++i];
        else if (w.rfind("--port=", 0) == 0)
            portText = w.substr(7);
        else if (w.size() > 2 && w.rfind("-p", 0) == 0 && w[2] != '-')
            portText = w.substr(2);
    }
    if (!portText)
        return std::nullopt;
    // The server reads its port as every number of its command line.
    long port = glint::readNumber(*portText);
    // An out-of-range result counts as no port, so the caller falls back to fallbackServerPort.
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<int>(port);
}

std::optional<Endpoint> parseEndpoint(const std::string& text, Endpoint base)
{
    std::string host = text;
    std::string port;
    // [::1]:1884 gives ::1 and 1884, and [::1] keeps the base port. Anything else after ']', such
    // as [::1]x or [::1]:, is refused.
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || rest.size() == 1))
            return std::nullopt;
        if (!rest.empty())
            port = rest.substr(1);
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        auto colon = text.find(':');
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty())
            return std::nullopt;
        if (host.empty())
            host = base.host;
    }
    if (host.empty())
        return std::nullopt;
    base.host = host;
    if (!port.empty()) {
        auto n = strictNumber(port, 1, 65535);
        if (!n)
            return std::nullopt;
        base.port = *n;
    }
    return base;
}

std::string sanitiseNode(const std::string& name)
{
    std::string result = name;
    for (char& c : result) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    }
    return result;
}

int parseOptions(int argc, char** argv, Options& o, const std::string& defaultsFile,
                 const char* environmentPassword)
{
    // Set before the loop so that a --password-file on the command line replaces the environment's
    // password.
    if (environmentPassword)
        o.password = environmentPassword;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            std::cout << usageText;
            return 0;
        }
        if (word == "--version") {
            int major, minor, revision;
            mosquitto_lib_version(&major, &minor, &revision);
            std::cout << "glint-mqtt " GLINT_VERSION "\nlibmosquitto " << major << "." << minor << "." << revision
                      << "\n";
            return 0;
        }
        std::string value;
        auto equals = word.find('=');
        // Only words starting with -- are split, at their first '=', so --user=a=b sets the user
        // to a=b. Any other option takes the next argument whole.
        bool inlineValue = word.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inlineValue) {
            value = word.substr(equals + 1);
            word.resize(equals);
        }
        auto option = valueOptions().find(word);
        if (option == valueOptions().end()) {
            std::cerr << "glint-mqtt: unknown option " << word << "\n" << usageText;
            return 2;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                std::cerr << "glint-mqtt: " << word << " needs a value\n";
                return 2;
            }
            value = argv[++i];
        }
        if (!option->second(o, value)) {
            // A password file's own message is more precise; no other value is secret.
            if (word != "--password-file")
                std::cerr << "glint-mqtt: invalid value for " << word << ": " << value << "\n";
            return 2;
        }
    }
    if (o.cert.empty() != o.key.empty()) {
        std::cerr << "glint-mqtt: --cert and --key go together\n";
        return 2;
    }
    // TLS is on only when cafile or capath is set, so a client certificate alone is refused.
    if (!o.cert.empty() && o.cafile.empty() && o.capath.empty()) {
        std::cerr << "glint-mqtt: --cert needs --cafile or --capath\n";
        return 2;
    }
    // Port 0 means no --server gave a port. A missing or unreadable defaults file reads as empty
    // text, so the port becomes fallbackServerPort.
    if (o.server.port == 0) {
        std::ifstream in(defaultsFile);
        std::string fileText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        o.server.port = portFromDefaults(fileText).value_or(fallbackServerPort);
    }
    if (o.node.empty())
        o.node = sanitiseNode(hostName());
    // -1 tells the caller to start the bridge; the other returns are exit statuses, 0 for help or
    // version and 2 for errors.
    return -1;
}

}  // namespace glint::mqtt
