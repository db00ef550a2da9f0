// Plays sequence files on simulated bars, one stream per bar, until the watched bar has received
// a number of colour reports; then ends the process, as a program does to stop its streams.
// usage: stream-runner WATCH_PATH FRAMES TOTAL PATH FILE [PATH FILE]...
#include <glint/glint-lib.h>
#include <glint-hidsim.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

size_t colourReports(const std::string& path) {
    size_t count = 0;
    for (const auto& report : glint::sim::received(path))
        count += report[0] == 0 ? 1 : 0;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || (argc - 4) % 2 != 0) {
        std::fprintf(stderr, "usage: stream-runner WATCH_PATH FRAMES TOTAL PATH FILE [PATH FILE]...\n");
        return 2;
    }
    const std::string watch = argv[1];
    const size_t frames = std::strtoul(argv[2], nullptr, 10);
    const auto total = static_cast<unsigned char>(std::strtoul(argv[3], nullptr, 10));
    for (int i = 4, id = 0; i < argc; i += 2, ++id) {
        hid_device* handle = hid_open_path(argv[i]);
        if (!handle) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            return 2;
        }
        std::thread(streamData, handle, argv[i + 1], 100, static_cast<unsigned char>(id), total).detach();
    }
    // Generous: only a stream that never plays gets here.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (colourReports(watch) < frames) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "stream-runner: %s got %zu of %zu frames\n", watch.c_str(), colourReports(watch), frames);
            std::fflush(nullptr);
            std::_Exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fflush(nullptr);
    std::_Exit(0);
}
