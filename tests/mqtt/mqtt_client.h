// A small MQTT client for the bridge's end-to-end tests: records every message of its subscriptions and
// publishes at QoS 1. Every wait is bounded.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace glint::test {

class MqttClient {
public:
    using Ms = std::chrono::milliseconds;
    using Message = std::pair<std::string, std::string>;  ///< topic, payload

    /// Connects to 127.0.0.1:`port` as `user`/`password` and subscribes to `filter`; throws when it cannot.
    MqttClient(int port, const std::string& user, const std::string& password, const std::string& filter = "#")
    {
        static const int init = mosquitto_lib_init();
        (void)init;
        _mosq = mosquitto_new(nullptr, true, this);
        mosquitto_username_pw_set(_mosq, user.c_str(), password.c_str());
        mosquitto_connect_callback_set(_mosq, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<MqttClient*>(self)->_filter.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(_mosq, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<MqttClient*>(self)->note([](MqttClient& c) { c._subscribed = true; });
        });
        mosquitto_message_callback_set(_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
            std::string payload(m->payloadlen > 0 ? static_cast<const char*>(m->payload) : "",
                                static_cast<std::size_t>(m->payloadlen));
            std::string topic = m->topic;
            static_cast<MqttClient*>(self)->note([&](MqttClient& c) { c._messages.emplace_back(topic, payload); });
        });
        _filter = filter;
        if (mosquitto_connect(_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(_mosq) != 0) {
            mosquitto_destroy(_mosq);
            throw std::runtime_error("cannot connect to the broker on port " + std::to_string(port));
        }
        if (!waitUntil([](const MqttClient& c) { return c._subscribed; }, Ms(10000)))
            throw std::runtime_error("no subscription");
    }
    ~MqttClient()
    {
        mosquitto_disconnect(_mosq);
        mosquitto_loop_stop(_mosq, false);
        mosquitto_destroy(_mosq);
    }
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    /// Publishes at QoS 1.
    void publish(const std::string& topic, const std::string& payload, bool retain = false)
    {
        mosquitto_publish(_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
    }

    /// Every message received so far, in order.
    std::vector<Message> messages()
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _messages;
    }
    /// The payloads received on `topic` so far, in order.
    std::vector<std::string> payloads(const std::string& topic)
    {
        std::vector<std::string> result;
        for (const auto& [t, p] : messages())
            if (t == topic)
                result.push_back(p);
        return result;
    }
    /// Waits until `topic` received `payload` (after `skip` earlier messages on it); false after `timeout`.
    bool waitFor(const std::string& topic, const std::string& payload, std::size_t skip = 0, Ms timeout = Ms(20000))
    {
        return waitUntil(
            [&](const MqttClient& c) {
                std::size_t seen = 0;
                for (const auto& [t, p] : c._messages)
                    if (t == topic && seen++ >= skip && p == payload)
                        return true;
                return false;
            },
            timeout);
    }
    /// The number of messages on `topic` so far.
    std::size_t count(const std::string& topic) { return payloads(topic).size(); }

private:
    template <class F>
    void note(F change)
    {
        {
            std::lock_guard<std::mutex> hold(_lock);
            change(*this);
        }
        _changed.notify_all();
    }
    bool waitUntil(const std::function<bool(const MqttClient&)>& done, Ms timeout)
    {
        std::unique_lock<std::mutex> hold(_lock);
        return _changed.wait_for(hold, timeout, [&] { return done(*this); });
    }

    mosquitto* _mosq = nullptr;
    std::string _filter;
    std::mutex _lock;  // guards _messages and _subscribed, written by the network thread
    std::condition_variable _changed;
    std::vector<Message> _messages;
    bool _subscribed = false;
};

}  // namespace glint::test
