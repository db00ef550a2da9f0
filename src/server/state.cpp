#include "server.h"

#include <cstdlib>

namespace glint::server {

const bool debugOn = std::getenv("DEBUG") != nullptr;
Widgets widgets;
glint::Client* mainClient = nullptr;
glint::Group* glintGroup = nullptr;

// The acceptor is defined after the loop so that it is destroyed first at exit.
boost::asio::io_context io;
std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;

}  // namespace glint::server
