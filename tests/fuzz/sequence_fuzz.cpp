// Sequence files on a simulated bar linked into the process: the upload reader (both ways of
// storing, and as the second of two bars) and the host-side stream. A stream plays for ever, so
// it runs through the library's private stream plan: the intro and one looping pass, with its
// holds and pauses skipped (every frame is still sent to the bar). What remains of the pace is the
// library's 1 ms pause after each query's reply: one per upload and one per slot the stream fades.
// Properties: nothing crashes or hangs, the bar's active slot count stays 1-76, and the stream
// leaves the shared meeting counter as it found it.
#include <glint/glint-lib.h>
#include <glint-hidsim.h>

#include "fuzz_check.h"
#include "glint-lib/stream-plan.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using glint::fuzz::require;

namespace {

// One simulated bar and one in-memory file, set up once for the whole run.
struct Bench {
    hid_device* handle = nullptr;
    int file = -1;
    std::string path;
};

Bench& bench() {
    static Bench b = [] {
        Bench made;
        glint::sim::reset("1");
        made.handle = hid_open_path("sim-0");
        made.file = memfd_create("glint-fuzz-sequence", 0);
        require(made.handle != nullptr && made.file >= 0, "cannot set up the simulated bar or the file");
        made.path = "/proc/self/fd/" + std::to_string(made.file);
        return made;
    }();
    return b;
}

// The lines as a program hands them to upload: each with its line end, then an empty line.
std::vector<const char*> uploadLines(const std::vector<std::string>& lines) {
    std::vector<const char*> pointers;
    for (const std::string& line : lines)
        pointers.push_back(line.c_str());
    pointers.push_back("");
    return pointers;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

void requireActiveSlotsInRange() {
    const unsigned active = glint::sim::state("sim-0").activeSlots;
    require(active >= 1 && active <= 76, "the bar's active slot count left 1-76");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bench& b = bench();
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> lines = splitLines(text);
    const std::vector<const char*> pointers = uploadLines(lines);
    upload(b.handle, pointers.data(), true, 0, 1, false);
    requireActiveSlotsInRange();

    upload(b.handle, pointers.data(), false, 1, 2, true);
    requireActiveSlotsInRange();
    require(ftruncate(b.file, 0) == 0 && pwrite(b.file, data, size, 0) == static_cast<ssize_t>(size),
            "cannot write the file");
    glint::streamPlanned(b.handle, b.path.c_str(), 100, 0, 1, glint::StreamPlan{1, false});
    require(running_threads.load() == 0, "the stream left the meeting counter changed");
    glint::sim::clearReceived("sim-0");
    return 0;
}
