/*
 * Runs the bridge loop on run()'s thread. The BrokerLink network thread only queues messages and
 * connection notices under _lock and wakes the loop through _wake. The loop reconnects the server
 * with growing delays and polls it every pollMs. Each poll republishes a bar's retained state and
 * availability when they change. Queued messages from the set, widget and command topics are
 * turned into server command lines. A message that meets a broken server link goes back to the
 * queue front, up to maxAttempts times.
 */
#include "bridge.h"

#include "log.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace glint::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The server reconnect delay doubles after each failure (250, 500, 1000, 2000, 4000 ms) and then
// stays at 5000 ms.
constexpr Ms firstBackoff{250};
constexpr Ms maxBackoff{5000};
// Long enough for a command whose bars are slow to answer; a server silent for longer is reconnected.
constexpr Ms serverTimeout{10000};
// A message whose line met a broken connection is sent again after the reconnection (QoS 1 delivers at least
// once anyway), but not forever.
constexpr int maxAttempts = 3;

// Blanks that separate words on a command line; a line feed or NUL is refused before they matter.
const char* const blanks = " \t\r\v\f";

// A line feed would end the command line early and make the rest a second command; the server reads no NUL.
bool smuggles(const std::string& text)
{
    // The two-character constructor keeps the NUL; a plain "\n\0" literal would stop at the NUL
    // and search for the line feed alone.
    return text.find_first_of(std::string("\n\0", 2)) != std::string::npos;
}

std::string withoutLineEnd(std::string text)
{
    // Strips only one trailing line feed, so a reply fits on one log line.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

Bridge::Bridge(const Options& options)
    : _options(options), _topics{options.prefix, options.node}, _serverBackoff(firstBackoff)
{
}

void Bridge::stop()
{
    {
        std::lock_guard<std::mutex> hold(_lock);
        _stopping = true;
    }
    _wake.notify_all();
}

void Bridge::queueMessage(const std::string& topic, const std::string& payload)
{
    {
        std::lock_guard<std::mutex> hold(_lock);
        // A full queue loses its front entry, the oldest message, so the newest one is always
        // kept.
        if (_queue.size() >= maxQueued) {
            logLine(std::to_string(maxQueued) + " messages wait for the server; dropped the oldest, on " +
                    shortened(_queue.front().topic));
            _queue.pop_front();
        }
        // attempts starts at 0, and handle() counts broken server connections against it.
        _queue.push_back({topic, payload, 0});
    }
    // Queued messages wake run() only while a server link exists, because its wait predicate
    // ignores the queue otherwise.
    _wake.notify_all();
}

void Bridge::brokerConnected()
{
    {
        std::lock_guard<std::mutex> hold(_lock);
        _brokerUp = true;
    }
    _wake.notify_all();
}

int Bridge::run()
{
    _broker = std::make_unique<BrokerLink>(
        _options, _topics,
        BrokerEvents{[this] { brokerConnected(); },
                     [this](const std::string& topic, const std::string& payload) { queueMessage(topic, payload); }});
    _broker->start();
    // Both deadlines start at the current time, so the first pass tries the server at once.
    _nextServerTry = _nextPoll = Clock::now();
    for (;;) {
        if (!_server && Clock::now() >= _nextServerTry)
            connectServer();
        if (_server && Clock::now() >= _nextPoll) {
            pollServer();
            _nextPoll = Clock::now() + Ms(_options.pollMs);
        }
        std::optional<Message> next;
        bool republish = false;
        {
            std::unique_lock<std::mutex> hold(_lock);
            // Sleeps until the next poll when connected, or the next connection try when not. It
            // wakes earlier for stop(), a broker (re)connection, or a message it can send now.
            _wake.wait_until(hold, _server ? _nextPoll : _nextServerTry,
                             [&] { return _stopping || _brokerUp || (_server && !_queue.empty()); });
            if (_stopping)
                break;
            // Clears the flag under the lock, so a connection reported after this point is
            // republished on a later pass.
            republish = std::exchange(_brokerUp, false);
            if (_server && !_queue.empty()) {
                next = std::move(_queue.front());
                _queue.pop_front();
            }
        }
        // Publishing and server exchanges happen outside _lock, so the broker thread can keep
        // queueing meanwhile.
        if (republish)
            publishEverything();
        // A message returned as not done goes back to the front, ahead of later ones, and waits
        // there until a server connection succeeds.
        if (next && !handle(*next)) {
            std::lock_guard<std::mutex> hold(_lock);
            _queue.push_front(std::move(*next));
        }
    }
    _broker->stop();
    _server.reset();
    return 0;
}

void Bridge::connectServer()
{
    const std::string name = _options.server.host + ":" + std::to_string(_options.server.port);
    try {
        _server = std::make_unique<ServerLink>(_options.server, serverTimeout);
        logLine("connected to server " + name);
        // A success resets the delay and polls at once, so the bars are published without waiting
        // pollMs.
        _serverBackoff = firstBackoff;
        _nextPoll = Clock::now();
    } catch (const LinkError& e) {
        // One message per outage, not one per attempt.
        if (_serverBackoff == firstBackoff)
            logLine(std::string(e.what()) + "; retrying");
        _nextServerTry = Clock::now() + _serverBackoff;
        // Example: after five failed tries the delay is min(4000*2, 5000) = 5000 ms.
        _serverBackoff = std::min(_serverBackoff * 2, maxBackoff);
    }
}

void Bridge::dropServer(const std::string& reason)
{
    logLine("lost server " + _options.server.host + ":" + std::to_string(_options.server.port) + ": " + reason +
            "; reconnecting");
    // With _server reset, publishBar reports each known bar offline and queued messages wait. The
    // next pass retries immediately; only later failures back off.
    _server.reset();
    _nextServerTry = Clock::now();
    // Passes always=false, so only bars whose availability actually changes are republished.
    for (auto& [serial, bar] : _bars)
        publishBar(serial, bar, false);
}

void Bridge::pollServer()
{
    std::vector<BarShown> shown;
    try {
        // Any std::runtime_error from the poll drops the link.
        shown = _server->shown();
    } catch (const std::runtime_error& e) {
        dropServer(e.what());
        return;
    }
    // A bar that leaves the listing keeps its retained messages: the server lists gone bars as "gone".
    for (const BarShown& s : shown) {
        // try_emplace adds a record only for an unseen serial, and that first sighting also
        // publishes the retained discovery message.
        auto [it, isNew] = _bars.try_emplace(s.serial);
        it->second.shown = s;
        if (isNew)
            _broker->publish(_topics.discovery(s.serial), discoveryPayload(_topics, s.serial, GLINT_VERSION), true);
        // State and availability go out only when their payloads differ from the last ones
        // published.
        publishBar(s.serial, it->second, false);
    }
}

void Bridge::publishBar(const std::string& serial, Bar& bar, bool always)
{
    LightState light = lightFromShown(bar.shown);
    remember(bar.memory, light);
    // A bar is online only while the server link exists and the server reports the bar present, so
    // dropServer turns every bar offline.
    std::string available = _server && bar.shown.present ? "online" : "offline";
    std::string state = statePayload(light);
    // Both are retained, so a subscriber that arrives later still receives the latest payloads.
    if (always || available != bar.available)
        _broker->publish(_topics.bar(serial, "available"), available, true);
    if (always || state != bar.state)
        _broker->publish(_topics.bar(serial, "state"), state, true);
    bar.available = available;
    bar.state = state;
}

void Bridge::publishEverything()
{
    // BrokerLink::publish drops messages while disconnected, so after a broker (re)connection
    // everything is sent again regardless of what was recorded.
    for (auto& [serial, bar] : _bars) {
        _broker->publish(_topics.discovery(serial), discoveryPayload(_topics, serial, GLINT_VERSION), true);
        publishBar(serial, bar, true);
    }
}

bool Bridge::handle(Message& message)
{
    try {
        // The command topic is matched exactly. Other topics are split by below(): {"widget", uid,
        // "set"} goes to handleWidget and {serial, "set"} to handleSet. Anything else is ignored
        // and still counts as handled.
        if (message.topic == _topics.command()) {
            handleCommand(message.payload);
            return true;
        }
        auto levels = _topics.below(message.topic);
        if (levels.size() == 3 && levels[0] == "widget" && levels[2] == "set")
            handleWidget(message.topic, levels[1], message.payload);
        else if (levels.size() == 2 && levels[1] == "set")
            handleSet(message.topic, levels[0], message.payload);
        return true;
    } catch (const LinkError& e) {
        dropServer(e.what());
        if (++message.attempts < maxAttempts)
            return false;
        logLine(shortened(message.topic) + ": not sent after " + std::to_string(maxAttempts) +
                " broken connections to the server");
        return true;
    } catch (const std::exception& e) {
        // Whatever one message does, the others go on.
        logLine(shortened(message.topic) + ": " + e.what());
        return true;
    }
}

void Bridge::handleSet(const std::string& topic, const std::string& serial, const std::string& payload)
{
    auto bar = _bars.find(serial);
    // _bars is filled only by pollServer, so a set arriving before the first poll reports an
    // unknown bar.
    if (bar == _bars.end()) {
        logLine(shortened(topic) + ": the server has no bar " + shortened(serial) + "; nothing sent");
        return;
    }
    LightState light;
    try {
        light = applySetPayload(payload, bar->second.memory);
    } catch (const BadPayload& e) {
        logLine(shortened(topic) + ": bad payload: " + e.what() + "; nothing sent");
        return;
    }
    // An off light still sends the computed brightness, as "color 000000 <brightness> <serial>".
    runLogged(topic, "color " + (light.on ? light.color.hex() : std::string("000000")) + " " +
                         std::to_string(light.brightness) + " " + serial);
}

void Bridge::handleWidget(const std::string& topic, const std::string& uid, const std::string& payload)
{
    // A blank in the uid would shift the value into another word.
    if (uid.empty() || uid.find_first_of(blanks) != std::string::npos) {
        logLine(shortened(topic) + ": a widget uid cannot be empty or hold blanks; nothing sent");
        return;
    }
    if (smuggles(payload)) {
        logLine(shortened(topic) + ": the value holds a line feed or NUL; nothing sent");
        return;
    }
    // The value becomes the rest of the line unchanged; it may hold blanks, and only line feed and
    // NUL are refused.
    runLogged(topic, "wset " + uid + " " + payload);
}

void Bridge::handleCommand(const std::string& payload)
{
    std::string refusal;
    // start is the first non-blank character. The replies check refuses "replies" only as a whole
    // first word: " replies on" is refused, but "repliesx" passes.
    auto start = payload.find_first_not_of(blanks);
    if (smuggles(payload))
        refusal = "a command holds one line: no line feed or NUL";
    else if (start == std::string::npos)
        refusal = "empty command";
    else if (payload.compare(start, 7, "replies") == 0 &&
             (payload.size() == start + 7 || std::string(blanks).find(payload[start + 7]) != std::string::npos))
        refusal = "the bridge keeps its own status lines on";
    if (!refusal.empty()) {
        logLine(_topics.command() + ": " + refusal + "; nothing sent");
        // The refusal also goes, not retained, to the result topic where command replies appear,
        // so the sender sees why nothing ran.
        _broker->publish(_topics.result(), "error: glint-mqtt: " + refusal + "; nothing sent\n", false);
        return;
    }
    // A LinkError thrown here propagates to handle(), which requeues the command.
    Reply reply = _server->run(payload);
    _broker->publish(_topics.result(), reply.text, false);
}

void Bridge::runLogged(const std::string& topic, const std::string& line)
{
    Reply reply = _server->run(line);
    // Only a reply other than exactly "ok\n" is logged.
    if (reply.text != "ok\n")
        logLine(shortened(topic) + ": " + shortened(line) + ": " + shortened(withoutLineEnd(reply.text)));
}

}  // namespace glint::mqtt
