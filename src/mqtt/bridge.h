// The bridge: joins one glint server and one MQTT broker.
#pragma once

#include "broker_link.h"
#include "home_assistant.h"
#include "options.h"
#include "server_link.h"
#include "topics.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace glint::mqtt {

/// Reads what the bars show and publishes it, and turns the messages of its command topics into command lines.
/// run() owns the server link and the bars' records on the calling thread; the broker's network thread only
/// queues work for it.
class Bridge {
public:
    /// Most messages kept while the server is unreachable; beyond it the oldest is dropped, with a message.
    static constexpr std::size_t maxQueued = 1000;

    explicit Bridge(const Options& options);

    /// Connects and bridges until stop(); returns the exit status. Throws std::runtime_error when the MQTT
    /// session cannot be set up.
    int run();
    /// Makes run() publish "offline", disconnect and return; thread-safe, also before run().
    void stop();

private:
    /// What the bridge knows and last published about one bar.
    struct Bar {
        BarShown shown;
        LightMemory memory;
        std::string state;      // last state payload published
        std::string available;  // last availability published
    };
    struct Message {
        std::string topic;
        std::string payload;
        int attempts = 0;
    };

    void queueMessage(const std::string& topic, const std::string& payload);
    void brokerConnected();
    void connectServer();
    void dropServer(const std::string& reason);
    void pollServer();
    void publishBar(const std::string& serial, Bar& bar, bool always);
    void publishEverything();
    bool handle(Message& message);
    void handleSet(const std::string& topic, const std::string& serial, const std::string& payload);
    void handleWidget(const std::string& topic, const std::string& uid, const std::string& payload);
    void handleCommand(const std::string& payload);
    void runLogged(const std::string& topic, const std::string& line);

    Options _options;
    Topics _topics;
    std::unique_ptr<BrokerLink> _broker;
    std::unique_ptr<ServerLink> _server;
    std::map<std::string, Bar> _bars;  // by serial; bars are never forgotten
    std::chrono::milliseconds _serverBackoff;
    std::chrono::steady_clock::time_point _nextServerTry;
    std::chrono::steady_clock::time_point _nextPoll;

    std::mutex _lock;  // guards the four members below, shared with the broker's network thread and stop()
    std::condition_variable _wake;
    std::deque<Message> _queue;
    bool _brokerUp = false;  // a (re)connection waits for everything to be published again
    bool _stopping = false;
};

}  // namespace glint::mqtt
