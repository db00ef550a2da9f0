// The bridge's MQTT session: libmosquitto with its own network thread.
#pragma once

#include "options.h"
#include "topics.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace glint::mqtt {

/// What the session reports; both run on libmosquitto's network thread and must only hand the work over.
struct BrokerEvents {
    std::function<void()> connected;  ///< after every (re)connection, once "online" and the subscriptions are sent
    std::function<void(const std::string& topic, const std::string& payload)> message;  ///< a subscribed message
};

/// A persistent session (client id "glint-mqtt-NODE", clean session off) subscribed at QoS 1 to the bridge's
/// command topics; "offline" on the status topic is its last will and is published by stop(). Its own network
/// thread runs libmosquitto's loop and reconnects after a pause that doubles from 1 s up to 16 s.
class BrokerLink {
public:
    /// Sets the session up (credentials, TLS, will); throws std::runtime_error when libmosquitto refuses.
    BrokerLink(const Options& options, const Topics& topics, BrokerEvents events);
    /// Stops the network thread if stop() was not called.
    ~BrokerLink();
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    /// Starts the network thread, which connects and reconnects.
    void start();
    /// Publishes at QoS 1 (thread-safe). While the broker is away nothing is queued (it would pile up for as long
    /// as the outage lasts): the bridge publishes everything again after the reconnection.
    void publish(const std::string& topic, const std::string& payload, bool retain);
    /// Publishes "offline", waits up to `waitMs` for the broker to take it, disconnects and ends the thread.
    void stop(int waitMs = 2000);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int mid);
    void runNetwork();

    Topics _topics;
    Endpoint _broker;
    std::string _brokerName;  // host:port, for messages
    BrokerEvents _events;
    mosquitto* _mosq = nullptr;
    std::thread _network;
    std::atomic<bool> _connected{false};
    bool _connectedOnce = false;  // network thread only: a connection came up since the last pause
    std::mutex _lock;             // guards _lastAcked and _stopping
    std::condition_variable _wake;  // a publication was acknowledged, or stop() was called
    int _lastAcked = -1;
    bool _stopping = false;
};

}  // namespace glint::mqtt
