#include "broker_link.h"

#include "log.h"

#include <mosquitto.h>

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
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

BrokerLink::BrokerLink(const Options& options, const Topics& topics, BrokerEvents events)
    : _topics(topics), _broker(options.broker), _brokerName(options.broker.host + ":" + std::to_string(options.broker.port)),
      _events(std::move(events))
{
    static Library library;
    // A stable id and a kept session: the broker queues QoS 1 commands while the bridge is away.
    std::string id = "glint-mqtt-" + topics.node;
    _mosq = mosquitto_new(id.c_str(), false, this);
    if (!_mosq)
        throw std::runtime_error("cannot create an MQTT client");
    try {
        check(mosquitto_int_option(_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311), "protocol version");
        if (!options.user.empty() || options.password)
            check(mosquitto_username_pw_set(_mosq, orNull(options.user),
                                            options.password ? options.password->c_str() : nullptr),
                  "user name");
        if (!options.cafile.empty() || !options.capath.empty())
            check(mosquitto_tls_set(_mosq, orNull(options.cafile), orNull(options.capath), orNull(options.cert),
                                    orNull(options.key), nullptr),
                  "TLS set-up");
        check(mosquitto_will_set(_mosq, _topics.status().c_str(), 7, "offline", 1, true), "last will");
        check(mosquitto_reconnect_delay_set(_mosq, 1, 16, true), "reconnect delay");
    } catch (...) {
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
    if (_started) {
        mosquitto_disconnect(_mosq);
        mosquitto_loop_stop(_mosq, true);
    }
    mosquitto_destroy(_mosq);
}

void BrokerLink::start()
{
    int rc = mosquitto_connect_async(_mosq, _broker.host.c_str(), _broker.port, 30);
    // A broker that is not up yet is tried again by the network thread.
    if (rc != MOSQ_ERR_SUCCESS)
        logLine("broker " + _brokerName + ": " + mosquitto_strerror(rc) + "; retrying");
    check(mosquitto_loop_start(_mosq), "MQTT network thread");
    _started = true;
}

void BrokerLink::publish(const std::string& topic, const std::string& payload, bool retain)
{
    mosquitto_publish(_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

void BrokerLink::stop(int waitMs)
{
    if (!_started)
        return;
    int mid = -1;
    if (mosquitto_publish(_mosq, &mid, _topics.status().c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
        std::unique_lock<std::mutex> hold(_lock);
        _acked.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return _lastAcked == mid; });
    }
    mosquitto_disconnect(_mosq);
    mosquitto_loop_stop(_mosq, false);
    _started = false;
}

void BrokerLink::onConnect(mosquitto* mosq, void* self, int rc)
{
    auto* link = static_cast<BrokerLink*>(self);
    if (rc != 0) {
        logLine("broker " + link->_brokerName + " refused the connection: " + mosquitto_connack_string(rc));
        return;
    }
    logLine("connected to broker " + link->_brokerName);
    for (const std::string& topic : {link->_topics.command(), link->_topics.barSets(), link->_topics.widgetSets()})
        mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
    mosquitto_publish(mosq, nullptr, link->_topics.status().c_str(), 6, "online", 1, true);
    link->_events.connected();
}

void BrokerLink::onDisconnect(mosquitto*, void* self, int rc)
{
    if (rc != 0)
        logLine("lost broker " + static_cast<BrokerLink*>(self)->_brokerName + "; reconnecting");
}

void BrokerLink::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    std::string payload;
    if (message->payloadlen > 0)
        payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    static_cast<BrokerLink*>(self)->_events.message(message->topic, payload);
}

void BrokerLink::onPublish(mosquitto*, void* self, int mid)
{
    auto* link = static_cast<BrokerLink*>(self);
    {
        std::lock_guard<std::mutex> hold(link->_lock);
        link->_lastAcked = mid;
    }
    link->_acked.notify_all();
}

}  // namespace glint::mqtt
