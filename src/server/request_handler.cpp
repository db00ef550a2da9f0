#include "request_handler.h"

#include "device_commands.h"
#include "echo.h"
#include "exchange_batch.h"
#include "replies.h"
#include "widget_commands.h"

#include <boost/asio/post.hpp>

#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace glint::server {

namespace {

const char helpText[] =
    "devices: space-separated device list\n"
    "stop DEVICES...: stop embeded animation\n"
    "start DEVICES..: start embeded animation\n"
    "color COL BRIGHTNESS DEVICES...: set color(3,6,24,48 bytes: hex values)\n"
    "anims: list available animations\n"
    "wlist: list available widgets\n"
    "wcreate UID NAME ARGS: create a new widget\n"
    "wset UID VAL: set widget displayed value\n"
    "wanim UID ANIM FREQ ANIMARGS: assign animation to widget\n"
    "wfreq UID FREQ: change current animation frequency\n"
    "wstop UID: stop animation\n"
    "dump: dump color state of all devices\n"
    "reorder DEVICES...: Update ordering of devices\n"
    "\n";

}  // namespace

RequestHandler::RequestHandler(boost::asio::io_context& io, Registry& registry, const BarClient& client,
                               Rescanner* rescanner, glint::Group& group, Widgets& widgets, Settings settings)
    : _io(io), _registry(registry), _client(client), _rescanner(rescanner), _group(group), _widgets(widgets),
      _settings(settings)
{
}

bool RequestHandler::dispatch(std::string_view line, CommandContext& c)
{
    // The one copy of the line the commands read their words from.
    _words.str(std::string(line));
    _words.clear();
    std::string word;
    _words >> word;
    if (word.empty())
        return false;
    if (word[0] == 'h') {
        c.reply += helpText;
        return true;
    }
    if (deviceCommand(word, _words, c) || widgetCommand(word, _words, c) || repliesCommand(word, _words, c))
        return true;
    c.diagnostics << "invalid command " << glint::echoed(word) << std::endl;
    return true;
}

CommandResult RequestHandler::execute(std::string_view line)
{
    CommandResult result;
    _diagnostics.str({});
    _diagnostics.clear();
    // What the widget library reports on this thread while the command runs (parameter parse errors
    // and the like) belongs to the command as well.
    const glint::DiagnosticsTo libraryMessages(_diagnostics);
    CommandContext c{_registry,    _client,   _rescanner,  _group,           _widgets,      result.reply,
                     _diagnostics, _settings, result.echo, result.quietFault, result.replies};
    // One bad command must never end the loop or the connection.
    try {
        result.blank = !dispatch(line, c);
    } catch (const std::exception& e) {
        _diagnostics << "command failed: " << e.what() << "\n";
    } catch (...) {
        _diagnostics << "command failed: unknown error" << "\n";
    }
    result.diagnostics = _diagnostics.str();
    return result;
}

CommandResult RequestHandler::run(std::string_view line)
{
    std::promise<void> finished;
    CommandResult result;
    {
        ExchangeBatch batch;
        result = execute(line);
        batch.whenDone([&](std::string faults) {
            result.quietFault += faults;
            finished.set_value();
        });
    }
    finished.get_future().wait();
    return result;
}

void RequestHandler::handle(std::string_view line, const Completion& done)
{
    ExchangeBatch batch;
    CommandResult result = execute(line);
    // One write, so that the command's lines stay together beside those of animation threads.
    const std::string messages = result.echo + result.diagnostics;
    if (!messages.empty())
        std::cerr.write(messages.data(), static_cast<std::streamsize>(messages.size()));
    // Most lines queue no bar job: their outcome is handed over here, with nothing kept for later.
    if (!batch.pending()) {
        // Nothing is outstanding, so this runs at once, here; jobs that finished already still tell their faults.
        batch.whenDone([&](std::string faults) { result.quietFault += faults; });
        done(std::move(result));
        return;
    }
    // The last job completes on a worker's thread: the outcome goes back to the loop.
    auto kept = std::make_shared<CommandResult>(std::move(result));
    batch.whenDone([this, loop = std::this_thread::get_id(), kept, done](std::string faults) {
        // Faults at the bars stay off the error stream as they always were; only status lines tell them.
        kept->quietFault += faults;
        if (std::this_thread::get_id() == loop)
            done(std::move(*kept));
        else
            boost::asio::post(_io, [kept, done] { done(std::move(*kept)); });
    });
}

}  // namespace glint::server
