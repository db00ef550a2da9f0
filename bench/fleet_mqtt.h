// A small MQTT client for the fleet run (libmosquitto with its own network thread): publishes,
// and keeps the last payload of every topic it subscribed to.
#pragma once

#include "load_client.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace glint::bench {

/// One connection to a broker on 127.0.0.1.
class MqttClient {
public:
    using Topics = std::map<std::string, std::string>;  ///< topic -> last payload

    /// Connects to 127.0.0.1:`port` as `id` (clean session) and starts the network thread; throws on failure.
    /// `noDelay` sends each packet at once (TCP_NODELAY) instead of letting small ones wait for an ACK.
    MqttClient(const std::string& id, int port, bool noDelay = false);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    /// Subscribes to `pattern` (wildcards allowed) at QoS 1.
    void subscribe(const std::string& pattern);
    /// Publishes `payload` on `topic` at QoS `qos`, not retained; throws when the client refuses it.
    void publish(const std::string& topic, const std::string& payload, int qos);
    /// Waits up to `timeout` until `done` holds for the topics received so far; returns its last answer.
    bool waitTopics(const std::function<bool(const Topics&)>& done, Seconds timeout) const;

private:
    static void received(mosquitto*, void* self, const mosquitto_message* message);

    mosquitto* _client = nullptr;
    mutable std::mutex _mutex;  // guards _topics
    mutable std::condition_variable _changed;
    Topics _topics;
};

}  // namespace glint::bench
