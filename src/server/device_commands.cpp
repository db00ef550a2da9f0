#include "device_commands.h"

#include "echo.h"
#include "numbers.h"

#include <glint/glint-lib.h>

#include <mutex>
#include <vector>

namespace glint::server {

namespace {

// The serials of the group, one a line, then an empty line.
void devicesCommand(CommandContext& c)
{
    for (const auto& serial : c.group.deviceList())
        c.reply += serial + '\n';
    c.reply += '\n';
}

void dumpCommand(CommandContext& c)
{
    for (const auto& color : c.group.colorList())
        c.reply += color.toString() + '\n';
    c.reply += '\n';
}

// Widgets rely on one serial and one colour state per position, so the list must keep the group's length.
void reorderCommand(std::stringstream& words, CommandContext& c)
{
    std::vector<std::string> order;
    for (std::string word; words >> word;)
        order.push_back(word);
    const std::size_t given = order.size();
    if (!c.group.setDevices(std::move(order)))
        c.diagnostics << "reorder: " << given << " devices given, the group has " << c.group.size()
                      << "; order unchanged" << std::endl;
}

void colorCommand(std::stringstream& words, CommandContext& c)
{
    try {
        std::string text;
        unsigned brightness = 0;
        words >> text >> brightness;
        const auto level = static_cast<unsigned char>(brightness & 0xFF);
        const glint::DeviceColor color(text, level);
        if (!c.settings.quiet)
            c.echo += color.toString() + '\n';
        // The failed read ends the command before its device words without a message on the error stream;
        // status lines must still not call it a success.
        if (!words)
            c.quietFault = "color: BRIGHTNESS missing or not a number; no bar touched";
        const auto* block = reinterpret_cast<const unsigned char*>(color.colors);
        applyAll(c.registry, c.group, words, [&](hid_device* handle) { ::setColor(handle, block, level); },
                 c.diagnostics);
    } catch (const std::exception& e) {
        c.diagnostics << "Invalid color: " << e.what() << std::endl;
    }
}

// A position word is replaced by the serial at that place of the group, so that a failure names the serial;
// a negative value wraps far past the end.
const Device* deviceAtPosition(const Registry& registry, const glint::Group& group, std::string& word)
{
    const auto position = static_cast<unsigned long>(glint::readNumber(word));
    const std::vector<std::string> order = group.deviceList();
    if (position >= order.size())
        return nullptr;
    word = order[position];
    return registry.findDevice(word);
}

}  // namespace

void applyAll(const Registry& registry, const glint::Group& group, std::stringstream& s,
              const std::function<void(hid_device*)>& f, std::ostream& diagnostics)
{
    for (std::string word; s >> word;) {
        const Device* device = registry.findDevice(word);
        if (!device)
            device = deviceAtPosition(registry, group, word);
        if (!device) {
            diagnostics << "Device not found: " << glint::echoed(word);
            continue;
        }
        std::lock_guard<std::mutex> lock(*device->exchange);
        f(device->handle);
    }
}

bool deviceCommand(const std::string& word, std::stringstream& words, CommandContext& c)
{
    if (word == "devices")
        devicesCommand(c);
    else if (word == "dump")
        dumpCommand(c);
    else if (word == "reorder")
        reorderCommand(words, c);
    else if (word == "stop")
        applyAll(c.registry, c.group, words, ::stop, c.diagnostics);
    else if (word == "start")
        applyAll(c.registry, c.group, words, ::start, c.diagnostics);
    else if (word == "color")
        colorCommand(words, c);
    else
        return false;
    return true;
}

}  // namespace glint::server
