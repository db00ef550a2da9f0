// The feeders: threads that send standard input and command files to the server's own port.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

namespace glint::server {

/// Standard-input feeder: sends each line of standard input to 127.0.0.1:`port` and prints the replies.
void readStdin(int port);
/// Prints every line read from `s` to standard output until the connection ends.
void writeStdOut(boost::asio::ip::tcp::socket& s);
/// Command-file feeder: sends the files byte for byte, back to back, to 127.0.0.1:`port`.
void processFiles(int port, std::vector<std::string> files);

}  // namespace glint::server
