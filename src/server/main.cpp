#include "debug.h"
#include "feeders.h"
#include "options.h"
#include "server.h"

#include <boost/system/system_error.hpp>

#include <hidapi.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <thread>

using namespace glint::server;

int main(int argc, char** argv)
{
    if (debugOn)
        std::cerr << "init hid" << std::endl;
    if (hid_init() != 0) {
        std::cerr << "hid_init failure";
        return 1;
    }
    Options o;
    if (int status = parseOptions(argc, argv, o); status >= 0)
        return status;

    Server server(o.fake, o.settings);
    // A vanished peer must cost one connection, never the process.
    std::signal(SIGPIPE, SIG_IGN);

    boost::asio::ip::tcp::endpoint bound;
    try {
        bound = server.listen(o.bind, o.port);
    } catch (const boost::system::system_error& e) {
        std::cerr << "cannot listen on " << (o.bind.empty() ? "" : o.bind + " ") << "tcp port "
                  << static_cast<uint16_t>(o.port) << ": " << e.code().message() << std::endl;
        return 1;
    }
    std::cerr << "listening on stdin and tcp " << bound.port() << " . Type help for command list." << std::endl;

    const boost::asio::ip::tcp::endpoint target = feederTarget(bound);
    if (o.listenCin)
        std::thread(readStdin, target).detach();
    if (!o.files.empty())
        std::thread(processFiles, target, o.files).detach();

    server.run();
    return 0;
}
