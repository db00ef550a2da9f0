#include "device_commands.h"

#include <glint/glint-lib.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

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

// Widgets rely on one serial and one colour state per position, so the list must keep the group's length.
void reorderCommand(std::stringstream& words)
{
    std::vector<std::string> order;
    for (std::string word; words >> word;)
        order.push_back(word);
    const std::size_t given = order.size();
    if (!glintGroup->setDevices(std::move(order)))
        std::cerr << "reorder: " << given << " devices given, the group has " << glintGroup->size()
                  << "; order unchanged" << std::endl;
}

void colorCommand(std::stringstream& words)
{
    try {
        std::string text;
        unsigned brightness = 0;
        words >> text >> brightness;
        const auto level = static_cast<unsigned char>(brightness & 0xFF);
        const glint::DeviceColor color(text, level);
        std::cerr << color.toString() << std::endl;
        const auto* block = reinterpret_cast<const unsigned char*>(color.colors);
        applyAll(words, [&](hid_device* handle) { ::setColor(handle, block, level); });
    } catch (const std::exception& e) {
        std::cerr << "Invalid color: " << e.what() << std::endl;
    }
}

// A position word is replaced by the serial at that place of the group, so that a failure names the serial;
// a negative value wraps far past the end.
const Device* deviceAtPosition(std::string& word)
{
    const auto position = static_cast<unsigned long>(std::strtol(word.c_str(), nullptr, 0));
    const std::vector<std::string> order = glintGroup->deviceList();
    if (position >= order.size())
        return nullptr;
    word = order[position];
    return findDevice(word);
}

}  // namespace

void applyAll(std::stringstream& s, const std::function<void(hid_device*)>& f)
{
    for (std::string word; s >> word;) {
        const Device* device = findDevice(word);
        if (!device)
            device = deviceAtPosition(word);
        if (!device) {
            std::cerr << "Device not found: " << word << std::flush;
            continue;
        }
        std::lock_guard<std::mutex> lock(*device->exchange);
        f(device->handle);
    }
}

bool deviceCommand(const std::string& word, std::stringstream& words, Socket& so)
{
    if (word == "devices")
        devicesCommand(so);
    else if (word == "dump")
        dumpCommand(so);
    else if (word == "reorder")
        reorderCommand(words);
    else if (word == "stop")
        applyAll(words, ::stop);
    else if (word == "start")
        applyAll(words, ::start);
    else if (word == "color")
        colorCommand(words);
    else
        return false;
    return true;
}

}  // namespace glint::server
