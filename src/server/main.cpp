#include "null_client.h"
#include "registry.h"
#include "server.h"

#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include <hidapi.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace glint::server;

namespace {

struct Options {
    int port = 0;
    int fake = -1;
    bool listenCin = true;
    std::vector<std::string> files;
};

void usage(const char* program)
{
    std::cerr << "usage: " << program << " [-n] [-f fakeDeviceCount] [-p port] [FILES...]\n"
              << "\t -n: Do not listen on stdin\n"
              << "\t -p PORT: TCP port to listen on\n"
              << "\t FILES: files containing commands to run\n";
}

int number(const char* word)
{
    return static_cast<int>(std::strtol(word, nullptr, 0));
}

// Returns -1 when the server should start, otherwise the exit status to end with.
int parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool takesValue = word == "-f" || word == "-p" || word == "--port";
        if (takesValue && i + 1 == argc) {
            usage(argv[0]);
            return 2;
        }
        if (word == "-f")
            o.fake = number(argv[++i]);
        else if (word == "-p" || word == "--port")
            o.port = number(argv[++i]);
        else if (word == "-n")
            o.listenCin = false;
        else if (word == "-h" || word == "--help") {
            usage(argv[0]);
            return 0;
        } else
            o.files.push_back(word);
    }
    return -1;
}

void makeClient(int fake)
{
    if (fake == -1) {
        refreshDevices();
        mainClient = new ServerClient;
        return;
    }
    if (debugOn)
        std::cerr << "faking " << fake << " devices" << std::endl;
    auto* client = new NullClient;
    for (int i = 0; i < fake; ++i)
        client->_devices.push_back(std::to_string(i));
    mainClient = client;
}

void onSignal(const boost::system::error_code& error, int)
{
    if (!error)
        io.stop();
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
    if (int status = parse(argc, argv, o); status >= 0)
        return status;

    makeClient(o.fake);
    glintGroup = new glint::Group(*mainClient, mainClient->devices());

    // A vanished peer must cost one connection, never the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Installed before the listening line appears, so that a signal sent as soon as the server
    // is reachable already stops it in order; the loop runs the handler, which is async-signal-safe.
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait(onSignal);

    try {
        o.port = startListener(o.port);
    } catch (const boost::system::system_error& e) {
        std::cerr << "cannot listen on tcp port " << static_cast<uint16_t>(o.port) << ": " << e.code().message()
                  << std::endl;
        return 1;
    }
    std::cerr << "listening on stdin and tcp " << o.port << " . Type help for command list." << std::endl;

    if (o.listenCin)
        std::thread(readStdin, o.port).detach();
    if (!o.files.empty())
        std::thread(processFiles, o.port, o.files).detach();

    io.run();
    close();
    return 0;
}
