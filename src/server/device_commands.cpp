#include "device_commands.h"

#include "echo.h"
#include "exchange_batch.h"
#include "numbers.h"

#include <glint/glint-lib.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace glint::server {

namespace {

// The serials of the group, one a line, then an empty line.
void devicesCommand(CommandContext& c)
{
    for (const auto& serial : c.group.deviceList()) {
        c.reply += serial;
        c.reply += '\n';
    }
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
        c.quietFault += applyAll(
            c.registry, c.group, words,
            [&](BarWorker& bar, BarWorker::Done done) { bar.setColor(color, std::move(done)); }, c.diagnostics);
    } catch (const std::exception& e) {
        c.diagnostics << "Invalid color: " << e.what() << std::endl;
    }
}

// A position word is replaced by the serial at that place of the group, so that a failure names the serial;
// a negative value wraps far past the end.
const Bar* barAtPosition(const BarTable& table, const glint::Group& group, std::string& word)
{
    const auto position = static_cast<unsigned long>(glint::readNumber(word));
    const std::vector<std::string> order = group.deviceList();
    if (position >= order.size())
        return nullptr;
    word = order[position];
    return findBar(table, word);
}

// One line per position: the serial, whether its bar is there, and what it shows.
void shownCommand(CommandContext& c)
{
    for (const auto& serial : c.group.deviceList()) {
        const Shown s = c.client.shown(serial);
        c.reply += serial + (s.present ? " present " : " gone ") + s.color.toString() + ' ' +
                   std::to_string(s.color.brightness) + '\n';
    }
    c.reply += '\n';
}

// The connection waits for the rescan like for its own exchanges; with fake devices there is nothing to scan.
void rescanCommand(CommandContext& c)
{
    if (!c.rescanner)
        return;
    if (ExchangeBatch* batch = ExchangeBatch::current()) {
        c.rescanner->request(batch->add());
        return;
    }
    std::promise<void> finished;
    c.rescanner->request([&] { finished.set_value(); });
    finished.get_future().wait();
}

}  // namespace

std::string applyAll(const Registry& registry, const glint::Group& group, std::stringstream& s,
                     const std::function<void(BarWorker&, BarWorker::Done)>& f, std::ostream& diagnostics)
{
    const auto table = registry.table();
    std::optional<ExchangeBatch> own;
    if (!ExchangeBatch::current())
        own.emplace();
    ExchangeBatch& batch = *ExchangeBatch::current();
    for (std::string word; s >> word;) {
        const Bar* bar = findBar(*table, word);
        if (!bar)
            bar = barAtPosition(*table, group, word);
        if (!bar) {
            diagnostics << "Device not found: " << glint::echoed(word);
            continue;
        }
        f(*bar->worker, reportTo(batch, *bar));
    }
    if (!own)
        return {};
    std::promise<std::string> faults;
    own->whenDone([&](std::string text) { faults.set_value(std::move(text)); });
    return faults.get_future().get();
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
        c.quietFault += applyAll(
            c.registry, c.group, words, [](BarWorker& bar, BarWorker::Done done) { bar.stop(std::move(done)); },
            c.diagnostics);
    else if (word == "start")
        c.quietFault += applyAll(
            c.registry, c.group, words, [](BarWorker& bar, BarWorker::Done done) { bar.start(std::move(done)); },
            c.diagnostics);
    else if (word == "color")
        colorCommand(words, c);
    else if (word == "shown")
        shownCommand(c);
    else if (word == "rescan")
        rescanCommand(c);
    else
        return false;
    return true;
}

}  // namespace glint::server
