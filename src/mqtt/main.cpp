// glint-mqtt: a glint server's bars as Home Assistant lights on an MQTT broker.
#include "bridge.h"
#include "log.h"
#include "options.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    glint::mqtt::Options options;
    int status = glint::mqtt::parseOptions(argc, argv, options, "/etc/default/glint-server",
                                           std::getenv("GLINT_MQTT_PASSWORD"));
    if (status >= 0)
        return status;

    // Blocked before any thread starts, so that every thread inherits the mask and only the waiter takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    glint::mqtt::Bridge bridge(options);
    std::thread waiter([&] {
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
        bridge.stop();
    });
    try {
        status = bridge.run();
    } catch (const std::exception& e) {
        glint::mqtt::logLine(e.what());
        status = 1;
    }
    // Ends the waiter when run() returned for another reason than a signal; a second stop() is harmless.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return status;
}
