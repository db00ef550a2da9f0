// Shows the clock's seconds on the bars of a running glint server: the units as a digit on
// bars 0-4, the tens as a second digit on bars 5-9 when there are ten bars, otherwise as a
// counter on LEDs 5-7 of bars 0-4. The lit cells shimmer through a colour wave.
//
//   glint-clock HOST PORT [SECONDS]     (SECONDS: stop after that many seconds; default: run on)
#include <glint/libclient.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: " << argv[0] << " HOST PORT [SECONDS]\n";
        return 2;
    }
    const long seconds = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    try {
        glint::NetClient client;
        client.connect(argv[1], argv[2]);
        glint::Group group(client, client.devices());
        if (group.size() < 5) {
            std::cerr << "the server shows " << group.size() << " bars; the clock needs 5\n";
            return 1;
        }

        glint::Digit units(group, 0, 0, false, false, false);
        std::unique_ptr<glint::Combiner> tens;
        if (group.size() >= 10)
            tens.reset(new glint::Digit(group, 5, 0, false, false, false));
        else
            tens.reset(glint::Combiner::create(group, "Unary", "0 4 5 7"));

        // Layer 1 (the lit cells) starts orange, then drifts through the colours at 20 ticks per second.
        units.selectAnimation("Color", 0, "1 ff4000");
        units.selectAnimation("Wave", 20, "waveRGB");
        if (tens)
            tens->selectAnimation("Wave", 20, "revRGB");

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int shown = -1;
        while (seconds == 0 || std::chrono::steady_clock::now() < end) {
            const std::time_t now = std::time(nullptr);
            const int second = std::localtime(&now)->tm_sec % 60;
            if (second != shown) {
                units.set(second % 10);
                if (tens)
                    tens->setData(std::to_string(second / 10));
                shown = second;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (tens)
            tens->stopAnimation();
        units.stopAnimation();
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
