// The server's command line.
#pragma once

#include "settings.h"

#include <string>
#include <vector>

namespace glint::server {

/// What the command line asks for.
struct Options {
    int port = 0;                    ///< TCP port; 0 lets the system choose
    int fake = -1;                   ///< number of fake devices; -1 for the attached bars
    bool listenCin = true;           ///< feed standard input to the server
    std::string bind;                ///< address or host name to listen on; empty: every IPv4 address
    int httpPort = -1;               ///< HTTP port (0 lets the system choose); -1: no HTTP
    Settings settings;               ///< limits of one client, quiet logs
    std::vector<std::string> files;  ///< command files, fed in order
};

/// Prints the usage text to std::cerr.
void usage(const char* program);

/// Reads `argv` into `o`; returns -1 when the server should start, otherwise the exit status to end with
/// (after printing the usage, the option list or the versions where it applies). Numbers are read as
/// strtol base 0 reads them.
int parseOptions(int argc, char** argv, Options& o);

}  // namespace glint::server
