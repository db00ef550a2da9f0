#include "device_commands.h"

namespace glint::server {

namespace {

void devicesCommand(Socket& so)
{
    std::string reply;
    for (const auto& serial : glintGroup->deviceList())
        reply += serial + '\n';
    writeReply(so, reply + '\n');
}

void dumpCommand(Socket& so)
{
    std::string reply;
    for (const auto& color : glintGroup->colorList())
        reply += color.toString() + '\n';
    writeReply(so, reply + '\n');
}

}  // namespace

bool deviceCommand(const std::string& word, std::stringstream&, Socket& so)
{
    if (word == "devices")
        devicesCommand(so);
    else if (word == "dump")
        dumpCommand(so);
    else if (word == "reorder" || word == "stop" || word == "start" || word == "color")
        return true;
    else
        return false;
    return true;
}

}  // namespace glint::server
