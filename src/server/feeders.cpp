#include "feeders.h"

#include "comment_filter.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <thread>

namespace glint::server {

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

// A feeder's connection. The sending thread and the detached thread that reads the replies share it,
// so that it lives until the later of them is done, whichever that is.
struct Link {
    boost::asio::io_context io;
    tcp::socket socket{io};
};
using LinkPtr = std::shared_ptr<Link>;

// Connects to the server on this machine; a feeder that cannot reach it reports and gives up,
// the server itself goes on.
LinkPtr connectLocal(const tcp::endpoint& server, const char* feeder)
{
    auto link = std::make_shared<Link>();
    error_code error;
    link->socket.connect(server, error);
    if (!error)
        return link;
    std::cerr << feeder << ": cannot connect to " << server << ": " << error.message() << std::endl;
    return nullptr;
}

// Half-close: the server still answers what it has, then ends the connection, which ends the reader.
void finishSending(Link& link)
{
    error_code ignored;
    link.socket.shutdown(tcp::socket::shutdown_send, ignored);
}

bool sendAll(tcp::socket& s, const char* data, std::size_t size, const char* feeder)
{
    error_code error;
    boost::asio::write(s, boost::asio::buffer(data, size), error);
    if (error)
        std::cerr << feeder << ": connection lost: " << error.message() << std::endl;
    return !error;
}

// Nobody reads the replies to commands from files, but they must still be taken off the connection:
// a server blocked writing them would stop serving everyone.
void discardReplies(tcp::socket& s)
{
    std::array<char, 4096> sink;
    error_code error;
    while (!error)
        s.read_some(boost::asio::buffer(sink), error);
}

}  // namespace

void writeStdOut(tcp::socket& s)
{
    boost::asio::streambuf buffer(std::numeric_limits<uint32_t>::max());
    std::istream lines(&buffer);
    error_code error;
    std::string line;
    while (boost::asio::read_until(s, buffer, '\n', error), !error) {
        std::getline(lines, line);
        std::cout << line << std::endl;
    }
}

tcp::endpoint feederTarget(const tcp::endpoint& bound)
{
    if (!bound.address().is_unspecified())
        return bound;
    if (bound.address().is_v6())
        return {boost::asio::ip::address_v6::loopback(), bound.port()};
    return {boost::asio::ip::address_v4::loopback(), bound.port()};
}

void readStdin(tcp::endpoint server)
{
    const char* feeder = "stdin feeder";
    LinkPtr link = connectLocal(server, feeder);
    if (!link)
        return;
    std::thread([link] { writeStdOut(link->socket); }).detach();
    std::string line;
    while (std::getline(std::cin, line)) {
        line += '\n';
        if (!sendAll(link->socket, line.data(), line.size(), feeder))
            break;
    }
    finishSending(*link);
}

// The files go as one stream, so that a last line without a line feed joins the next file's first line
// before the filter decides whether the joined line is a comment.
void processFiles(tcp::endpoint server, std::vector<std::string> files)
{
    const char* feeder = "file feeder";
    LinkPtr link = connectLocal(server, feeder);
    if (!link)
        return;
    std::thread([link] { discardReplies(link->socket); }).detach();
    CommentFilter comments;
    auto send = [&](const std::string& bytes) {
        return bytes.empty() || sendAll(link->socket, bytes.data(), bytes.size(), feeder);
    };
    bool connected = true;
    for (const auto& name : files) {
        std::ifstream file(name, std::ios::binary);
        std::array<char, 512> block;
        while (connected && file.read(block.data(), block.size()).gcount() > 0)
            connected = send(comments.feed({block.data(), static_cast<std::size_t>(file.gcount())}));
    }
    if (connected)
        send(comments.finish());
    finishSending(*link);
}

}  // namespace glint::server
