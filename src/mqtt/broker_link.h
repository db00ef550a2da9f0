// The bridge's MQTT session: libmosquitto with its own network thread.
#pragma once

#include "options.h"
#include "topics.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace glint::mqtt {

/// What the session reports; both run on libmosquitto's network thread and must only hand the work over.
struct BrokerEvents {
    std::function<void()> connected;  ///< after every (re)connection, once "online" and the subscriptions are sent
    std::function<void(const std::string& topic, const std::string& payload)> message;  ///< a subscribed message
};

/// A persistent session (client id "glint-mqtt-NODE", clean session off) subscribed at QoS 1 to the bridge's
/// command topics; "offline" on the status topic is its last will and is published by stop(). Reconnects by
/// itself with a growing pause (1 s up to 16 s).
class BrokerLink {
public:
    /// Sets the session up (credentials, TLS, will); throws std::runtime_error when libmosquitto refuses.
    BrokerLink(const Options& options, const Topics& topics, BrokerEvents events);
    /// Stops the network thread if stop() was not called.
    ~BrokerLink();
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    /// Starts connecting in the background; throws std::runtime_error when the network thread cannot start.
    void start();
    /// Publishes at QoS 1 (thread-safe); a message that cannot be queued while the broker is away is dropped,
    /// since the bridge publishes everything again after a reconnection.
    void publish(const std::string& topic, const std::string& payload, bool retain);
    /// Publishes "offline", waits up to `waitMs` for the broker to take it, disconnects and ends the thread.
    void stop(int waitMs = 2000);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int mid);

    Topics _topics;
    Endpoint _broker;
    std::string _brokerName;  // host:port, for messages
    BrokerEvents _events;
    mosquitto* _mosq = nullptr;
    bool _started = false;
    std::mutex _lock;                // guards _lastAcked
    std::condition_variable _acked;  // a QoS 1 publication was acknowledged
    int _lastAcked = -1;
};

}  // namespace glint::mqtt
