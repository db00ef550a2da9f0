/*
 * Wraps one libmosquitto client whose network thread hands every message to the static callback,
 * which stores the payload as the latest for its topic under the mutex and wakes waiters.
 * waitTopics reads that map under the same mutex, so its predicate always sees a consistent map.
 * The constructor sets the callback before it connects and starts the network thread.
 */
#include "fleet_mqtt.h"

#include <mosquitto.h>

#include <stdexcept>

namespace glint::bench {

namespace {

// Any return code other than success becomes an exception carrying `what` and the library's text
// for that code.
void check(int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS)
        throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
}

// libmosquitto wants one initialisation per process before any client.
struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

}  // namespace

MqttClient::MqttClient(const std::string& id, int port, bool noDelay) {
    // A function-local static: it is initialised once, on the first client, even when several
    // threads race here, and cleaned up at program exit.
    static Library library;
    // `this` is the user data that libmosquitto passes back to received; true asks for a clean
    // session.
    _client = mosquitto_new(id.c_str(), true, this);
    if (!_client)
        throw std::runtime_error("mosquitto_new failed");
    mosquitto_message_callback_set(_client, &MqttClient::received);
    if (noDelay)
        mosquitto_int_option(_client, MOSQ_OPT_TCP_NODELAY, 1);
    try {
        check(mosquitto_connect(_client, "127.0.0.1", port, 30), "connect to the broker");
        check(mosquitto_loop_start(_client), "network thread");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle is freed here before
        // rethrowing.
        mosquitto_destroy(_client);
        throw;
    }
}

MqttClient::~MqttClient() {
    mosquitto_disconnect(_client);
    // After the disconnect, false lets the network thread finish on its own while this call waits
    // for it.
    mosquitto_loop_stop(_client, false);
    mosquitto_destroy(_client);
}

void MqttClient::subscribe(const std::string& pattern) {
    check(mosquitto_subscribe(_client, nullptr, pattern.c_str(), 1), "subscribe to " + pattern);
}

void MqttClient::publish(const std::string& topic, const std::string& payload, int qos) {
    check(mosquitto_publish(_client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                            false),
          "publish on " + topic);
}

bool MqttClient::waitTopics(const std::function<bool(const Topics&)>& done, Seconds timeout) const {
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate runs with the mutex held on every wake-up, so the result is true even when it
    // first held at the deadline.
    return _changed.wait_for(lock, timeout, [&] { return done(_topics); });
}

void MqttClient::received(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    {
        std::lock_guard<std::mutex> lock(client->_mutex);
        // The payload is copied by its length, so zero bytes survive; a later message on the same
        // topic replaces the earlier one.
        client->_topics[message->topic] =
            std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    }
    client->_changed.notify_all();
}

}  // namespace glint::bench
