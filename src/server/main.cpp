/*
 * Starts the server. It initialises hidapi, parses the options, builds the Server, and opens the
 * command port and, when --http was given, the HTTP port. It then starts feeder threads for stdin
 * and command files against the command port and runs the loop on the main thread. A port that
 * cannot be opened ends the process with status 1 before anything is fed.
 */
#include "debug.h"
#include "feeders.h"
#include "options.h"
#include "server.h"

#include <boost/system/system_error.hpp>

#include <hidapi.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdint>
#include <iostream>
#include <thread>

using namespace glint::server;
using boost::asio::ip::tcp;

namespace {

// Opens a port through `open`; false, with a message on the error stream, when it cannot be had.
bool opened(const std::function<tcp::endpoint()>& open, const std::string& bind, const char* what, int port,
            tcp::endpoint& bound)
{
    try {
        // The listen calls throw boost::system::system_error when the address or port cannot be
        // had; that is the only exception caught here.
        bound = open();
        return true;
    } catch (const boost::system::system_error& e) {
        std::cerr << "cannot listen on " << (bind.empty() ? "" : bind + " ") << what << " port "
                  << static_cast<uint16_t>(port) << ": " << e.code().message() << std::endl;
        return false;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (debugOn)
        std::cerr << "init hid" << std::endl;
    if (hid_init() != 0) {
        std::cerr << "hid_init failure";
        return 1;
    }
    Options o;
    // -1 means go on; 0 follows help or version output and 2 a usage error, and either becomes the
    // exit status.
    if (int status = parseOptions(argc, argv, o); status >= 0)
        return status;

    Server server(o.fake, o.settings);
    // A vanished peer must cost one connection, never the process.
    std::signal(SIGPIPE, SIG_IGN);

    boost::asio::ip::tcp::endpoint bound;
    boost::asio::ip::tcp::endpoint http;
    // Short-circuiting tries the HTTP port only after the command port opened, and only when
    // httpPort is not negative.
    if (!opened([&] { return server.listen(o.bind, o.port); }, o.bind, "tcp", o.port, bound) ||
        (o.httpPort >= 0 &&
         !opened([&] { return server.listenHttp(o.bind, o.httpPort); }, o.bind, "http", o.httpPort, http)))
        return 1;
    std::cerr << "listening on stdin and tcp " << bound.port() << " . Type help for command list." << std::endl;
    if (o.httpPort >= 0)
        std::cerr << "http listening on " << http << std::endl;

    // Built from the endpoint actually bound, so feeders reach the port the system chose when 0
    // was asked.
    const boost::asio::ip::tcp::endpoint target = feederTarget(bound);
    // Detached threads are never joined and end with the process when main returns.
    if (o.listenCin)
        std::thread(readStdin, target).detach();
    if (!o.files.empty())
        std::thread(processFiles, target, o.files).detach();

    server.run();
    return 0;
}
