// The server-wide state and the pieces of the command road shared by the server's units.
#pragma once

#include "registry.h"

#include <glint/libclient.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace glint::server {

/// A TCP connection of the command port or of a feeder.
using Socket = boost::asio::ip::tcp::socket;
/// Widget uid to widget; the widgets are owned through this table.
using Widgets = std::map<std::string, glint::Combiner*>;

/// True when the environment variable DEBUG exists; set before main, then only read.
extern const bool debugOn;
/// Uid to widget; touched only by the widget commands on the event-loop thread.
extern Widgets widgets;
/// The event loop; every connection handler and every command runs inside its run() on the main thread.
extern boost::asio::io_context io;
/// The listening socket, set by startListener and never closed while the loop runs.
extern std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
/// Where the group sends colours: a ServerClient or a NullClient; set once by main, never freed.
extern glint::Client* mainClient;
/// The one device group of commands and widgets; set once by main, never freed.
extern glint::Group* glintGroup;

/// Raised when a reply cannot be written: the connection it was meant for is dropped.
class ReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Opens the listening socket on `port` (low 16 bits; 0 lets the system choose), queues the first accept
/// and returns the bound port; throws boost::system::system_error when the port cannot be opened.
int startListener(int port);
/// Runs one command line (without its line feed); its reply goes whole to `so` (see writeReply).
void processCommand(const std::string& command, Socket& so);
/// Sends `reply` to `so`. For a line read by the command server it joins the line's reply, which is written
/// whole, without holding other connections, before the connection's next line is read; otherwise it is
/// written at once with one blocking write, throwing ReplyError when the peer cannot take it.
void writeReply(Socket& so, const std::string& reply);
/// Builds a reply from (name, description) pairs: "name description" lines, then an empty line.
std::string listReply(const std::vector<std::pair<std::string, std::string>>& entries);

/// Standard-input feeder: sends each line of standard input to 127.0.0.1:`port` and prints the replies.
void readStdin(int port);
/// Prints every line read from `s` to standard output until the connection ends.
void writeStdOut(Socket& s);
/// Command-file feeder: sends the files byte for byte, back to back, to 127.0.0.1:`port`.
void processFiles(int port, std::vector<std::string> files);

/// Destroys every widget (stopping its animation), then closes every bar of `handles` in map order and
/// empties the map.
void close();

}  // namespace glint::server
