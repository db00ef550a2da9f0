// The bridge's command line.
#pragma once

#include <optional>
#include <string>

namespace glint::mqtt {

/// A host name or address literal and a TCP port.
struct Endpoint {
    std::string host;  ///< as given, brackets of an IPv6 literal removed
    int port = 0;      ///< 1-65535
};

/// What the command line asks for.
struct Options {
    Endpoint server{"127.0.0.1", 0};     ///< the glint server's command port
    Endpoint broker{"127.0.0.1", 1883};  ///< the MQTT broker
    std::string user;                    ///< broker user name; empty: none
    std::optional<std::string> password; ///< broker password, from a file or the environment only
    std::string cafile;                  ///< TLS: CA certificate file; TLS is on when this or capath is set
    std::string capath;                  ///< TLS: directory of CA certificates
    std::string cert;                    ///< TLS: client certificate (PEM), with `key`
    std::string key;                     ///< TLS: the client certificate's private key (PEM)
    std::string node;                    ///< node name, already sanitised for topics
    std::string prefix = "glint";        ///< first level of the bridge's own topics
    int pollMs = 100;                    ///< pause between two `shown` requests, milliseconds
};

/// The port used when neither --server nor the service's defaults file names one: the packaged service's.
constexpr int fallbackServerPort = 7777;

/// Reads `argv` into `o`; returns -1 when the bridge should start, otherwise the exit status to end with
/// (after printing the usage, an error or the version). `defaultsFile` is read for the server's port when
/// --server gives none; `environmentPassword` is the password from the environment, or null.
int parseOptions(int argc, char** argv, Options& o, const std::string& defaultsFile,
                 const char* environmentPassword);

/// The port that the options variable of a glint-server defaults file (shell assignments) passes with
/// -p/--port, or nothing when it passes none.
std::optional<int> portFromDefaults(const std::string& fileText);

/// "HOST:PORT", "[V6]:PORT", "HOST" or ":PORT" read into an endpoint whose missing parts stay as in `base`;
/// nothing when the port is not a number from 1 to 65535 or the host is empty after brackets.
std::optional<Endpoint> parseEndpoint(const std::string& text, Endpoint base);

/// `name` made usable as one topic level and in Home Assistant's ids: every byte other than ASCII letters,
/// digits, '-' and '_' becomes '_'.
std::string sanitiseNode(const std::string& name);

}  // namespace glint::mqtt
