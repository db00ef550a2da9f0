/*
 * Wraps one libmosquitto client. The constructor sets the protocol, credentials, TLS and a
 * retained "offline" will on the status topic. start() runs runNetwork on its own thread, which
 * connects without blocking and reconnects with a growing pause. Callbacks on that thread track
 * _connected, subscribe, publish "online" and pass messages and connections to BrokerEvents.
 * stop() can publish "offline" and wait for its acknowledgement before disconnecting and joining.
 */
#include "broker_link.h"

#include "log.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace glint::mqtt {

namespace {

// libmosquitto's global set-up, once per process, undone at exit.
struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

void check(int rc, const std::string& what)
{
    if (rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
}

const char* orNull(const std::string& text)
{
    // Empty strings become NULL, which libmosquitto treats as not set.
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

BrokerLink::BrokerLink(const Options& options, const Topics& topics, BrokerEvents events)
    : _topics(topics), _broker(options.broker),
      _brokerName(options.broker.host + ":" + std::to_string(options.broker.port)), _events(std::move(events))
{
    // A function-local static is initialised once, thread-safely, by the first BrokerLink and
    // destroyed at process exit.
    static Library library;
    // A stable id and a kept session: the broker queues QoS 1 commands while the bridge is away.
    std::string id = "glint-mqtt-" + topics.node;
    // false keeps the session (no clean start), and `this` is the userdata that each static
    // callback receives as `self`.
    _mosq = mosquitto_new(id.c_str(), false, this);
    if (!_mosq)
        throw std::runtime_error("cannot create an MQTT client");
    try {
        check(mosquitto_int_option(_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311), "protocol version");
        // A password that is present but empty is still set, while an empty user name is passed as
        // NULL.
        if (!options.user.empty() || options.password)
            check(mosquitto_username_pw_set(_mosq, orNull(options.user),
                                            options.password ? options.password->c_str() : nullptr),
                  "user name");
        if (!options.cafile.empty() || !options.capath.empty())
            check(mosquitto_tls_set(_mosq, orNull(options.cafile), orNull(options.capath), orNull(options.cert),
                                    orNull(options.key), nullptr),
                  "TLS set-up");
        // The will is a QoS 1, retained, 7-byte "offline", so a connection that breaks without a
        // disconnect marks the node offline.
        check(mosquitto_will_set(_mosq, _topics.status().c_str(), 7, "offline", 1, true), "last will");
    } catch (...) {
        // Destroys the client here because the destructor does not run when the constructor
        // throws.
        mosquitto_destroy(_mosq);
        throw;
    }
    mosquitto_connect_callback_set(_mosq, onConnect);
    mosquitto_disconnect_callback_set(_mosq, onDisconnect);
    mosquitto_message_callback_set(_mosq, onMessage);
    mosquitto_publish_callback_set(_mosq, onPublish);
}

BrokerLink::~BrokerLink()
{
    // stop(0) skips the offline publish, and it does nothing if start() never ran.
    stop(0);
    mosquitto_destroy(_mosq);
}

void BrokerLink::start()
{
    // Declares that the client is used from threads other than the network thread, such as callers
    // of publish() and stop().
    mosquitto_threaded_set(_mosq, true);
    _network = std::thread([this] { runNetwork(); });
}

void BrokerLink::runNetwork()
{
    using namespace std::chrono;
    // Non-blocking connects, so that stop() never waits for a broker that does not answer; a connection that
    // fails at once (refused, or a name that does not resolve yet) is tried again like a lost one.
    bool connecting = mosquitto_connect_async(_mosq, _broker.host.c_str(), _broker.port, 30) == MOSQ_ERR_SUCCESS;
    // The retry pause is 1, 2, 4, 8, then 16 s, and goes back to 1 s after a connection that
    // succeeded.
    seconds pause{1};
    steady_clock::time_point stopBy = steady_clock::time_point::max();
    for (;;) {
        // With no connection under way, the pass goes straight to the retry path.
        int rc = connecting ? mosquitto_loop(_mosq, 200, 1) : MOSQ_ERR_NO_CONN;
        std::unique_lock<std::mutex> hold(_lock);
        // The stop deadline is set once, on the first pass that sees _stopping. The loop then ends
        // at the next error or 500 ms later.
        if (_stopping && stopBy == steady_clock::time_point::max())
            stopBy = steady_clock::now() + milliseconds(500);
        // Stopping: the loop runs on until the disconnection is written and the socket closed, or briefly.
        if (_stopping && (rc != MOSQ_ERR_SUCCESS || steady_clock::now() >= stopBy))
            return;
        // `hold` leaves scope here, so the lock is released before the next mosquitto_loop.
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        // After a connection that worked, the pause restarts at 1 s, so the first failure of a new
        // outage is logged.
        if (_connectedOnce) {
            pause = seconds(1);
            _connectedOnce = false;
        }
        if (pause == seconds(1))
            logLine("no connection to broker " + _brokerName + "; retrying");
        // Waits out the pause but returns at once when stop() sets _stopping.
        if (_wake.wait_for(hold, pause, [this] { return _stopping; }))
            return;
        hold.unlock();
        pause = std::min(pause * 2, seconds(16));
        // If the reconnect call itself fails, the next pass takes the retry path again with the
        // doubled pause.
        connecting = mosquitto_reconnect_async(_mosq) == MOSQ_ERR_SUCCESS;
    }
}

void BrokerLink::publish(const std::string& topic, const std::string& payload, bool retain)
{
    // Publishes made while disconnected are dropped, not queued.
    if (!_connected)
        return;
    mosquitto_publish(_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

void BrokerLink::stop(int waitMs)
{
    if (!_network.joinable())
        return;
    // mid receives the id of the offline publish, so its acknowledgement in onPublish can be
    // matched.
    int mid = -1;
    // Without a broker there is nobody to tell; the will covers a connection that breaks meanwhile.
    if (_connected && waitMs > 0 &&
        mosquitto_publish(_mosq, &mid, _topics.status().c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
        std::unique_lock<std::mutex> hold(_lock);
        // Waits at most waitMs for that id to be acknowledged, then stops anyway.
        _wake.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return _lastAcked == mid; });
    }
    {
        std::lock_guard<std::mutex> hold(_lock);
        _stopping = true;
    }
    _wake.notify_all();
    // Disconnecting ends mosquitto_loop's success, so the network thread sees _stopping and
    // returns.
    mosquitto_disconnect(_mosq);
    _network.join();
}

void BrokerLink::onConnect(mosquitto* mosq, void* self, int rc)
{
    auto* link = static_cast<BrokerLink*>(self);
    // A refusal only logs, and _connected stays false.
    if (rc != 0) {
        logLine("broker " + link->_brokerName + " refused the connection: " + mosquitto_connack_string(rc));
        return;
    }
    logLine("connected to broker " + link->_brokerName);
    link->_connected = true;
    link->_connectedOnce = true;
    // Subscribes again at QoS 1 on every connection.
    for (const std::string& topic : {link->_topics.command(), link->_topics.barSets(), link->_topics.widgetSets()})
        mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
    // The retained "online" replaces the will's "offline" on the status topic.
    mosquitto_publish(mosq, nullptr, link->_topics.status().c_str(), 6, "online", 1, true);
    // _connected is set first, so the republishing this event triggers in Bridge reaches the
    // broker.
    link->_events.connected();
}

void BrokerLink::onDisconnect(mosquitto*, void* self, int rc)
{
    auto* link = static_cast<BrokerLink*>(self);
    // exchange(false) logs a loss once, and only for an unexpected disconnect (rc non-zero).
    if (link->_connected.exchange(false) && rc != 0)
        logLine("lost broker " + link->_brokerName + ": " + mosquitto_strerror(rc));
}

void BrokerLink::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    std::string payload;
    // The payload has no terminating NUL, so its length is used; a zero-length payload gives an
    // empty string.
    if (message->payloadlen > 0)
        payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    static_cast<BrokerLink*>(self)->_events.message(message->topic, payload);
}

void BrokerLink::onPublish(mosquitto*, void* self, int mid)
{
    auto* link = static_cast<BrokerLink*>(self);
    {
        std::lock_guard<std::mutex> hold(link->_lock);
        // Runs on the network thread when a QoS 1 publish is acknowledged; only the latest id is
        // kept for stop() to compare.
        link->_lastAcked = mid;
    }
    link->_wake.notify_all();
}

}  // namespace glint::mqtt
