// The feeders: threads that send standard input and command files to the server's own port.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

namespace glint::server {

/// Where the feeders reach a server listening on `bound`: that address, or the loopback address of its
/// family when it listens on every address.
boost::asio::ip::tcp::endpoint feederTarget(const boost::asio::ip::tcp::endpoint& bound);
/// Standard-input feeder: sends each line of standard input to `server` and prints the replies.
void readStdin(boost::asio::ip::tcp::endpoint server);
/// Prints every line read from `s` to standard output until the connection ends.
void writeStdOut(boost::asio::ip::tcp::socket& s);
/// Command-file feeder: sends the files byte for byte, back to back, to `server`, leaving out the comment
/// lines (first non-blank character '#').
void processFiles(boost::asio::ip::tcp::endpoint server, std::vector<std::string> files);

}  // namespace glint::server
