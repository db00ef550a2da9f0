// glint: sets up GlintStick bars and keeps their sequence files, without the server.
#include "bars.h"
#include "lines.h"
#include "report.h"
#include "sequence-file.h"
#include "watch.h"

#include <glint/glint-lib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using glint::tool::Bar;
using glint::tool::Bars;

// Exit statuses: 1 when a bar or file operation fails, 2 when the command line is wrong.
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

constexpr const char* kUsage =
    "usage:\n"
    "  glint list [--json]                          one line per attached bar, in HID path order: serial, name, path\n"
    "  glint [-d BAR]... info [--json]              the four information lines of each bar\n"
    "  glint [-d BAR]... color COLOR [BRIGHTNESS]   set the eight LEDs\n"
    "  glint [-d BAR]... start | stop               the bar's own sequence player\n"
    "  glint [-d BAR]... name NAME                  store a name (at most 26 printable ASCII characters)\n"
    "  glint [-d BAR]... brightness PERCENT\n"
    "  glint [-d BAR]... upload FILE [--all]        store a sequence file: the looping slots, or every slot line with --all\n"
    "  glint -d BAR download FILE [--all]           write the bar's sequence: its active slots, or all 76 with --all\n"
    "  glint [-d BAR]... stream FILE [--brightness N]   play a sequence file from the host until interrupted\n"
    "  glint [-d BAR]... fade COLOR CODE [--brightness N]\n"
    "  glint watch [HOST:]PORT                      what the bars of a running server show, live (HOST 127.0.0.1)\n"
    "  glint version\n"
    "\n"
    "BAR is a serial number (8 hex digits), an index in list order or a stored name; without -d every\n"
    "attached bar is used. COLOR is 1, 3 or 6 hex digits (one colour for all LEDs) or 24 or 48 (one per LED,\n"
    "LED 0 first), optionally after '#'. BRIGHTNESS and N are the brightness byte of the colour report (0-255;\n"
    "default the bar's stored brightness), PERCENT the stored brightness (1-100), CODE a fade code (one hex\n"
    "digit). --json prints a JSON array with one object per bar. Sequence files may have CR LF or LF line\n"
    "ends. stream shows the pass and slot it plays when standard error is a terminal.\n"
    "\n"
    "An upload that is interrupted leaves the bar stopped and dark, its first slots new and the others old,\n"
    "with its old active slot count; upload the file again to repair it.\n";

// A failure that ends the program with a message on the error stream and `status`.
struct Failure {
    std::string message;
    int status;
};

// Throwing instead of exiting lets main still flush the output and call hid_exit.
[[noreturn]] void fail(const std::string& message, int status = kFailed) {
    throw Failure{message, status};
}

[[noreturn]] void badUsage(const std::string& message) {
    fail(message + "\nTry 'glint --help'.", kBadUsage);
}

// The words after the command: positional arguments and the command's own options.
struct Arguments {
    std::vector<std::string> positional;
    bool all = false;
    bool json = false;
    std::optional<unsigned> brightness;
};

// The options a command takes besides its positional arguments.
struct Accepts {
    bool all = false;
    bool brightness = false;
    bool json = false;
};

// Fewer than ten digits keeps std::stoul within unsigned long, so only the range check can reject
// a digit string: "300" with 0 to 255 ends in a usage error, and "-5" or "" fail the digit test.
unsigned number(const std::string& text, unsigned lowest, unsigned highest, const std::string& what) {
    const bool digits = !text.empty() && text.size() < 10 &&
                        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    const unsigned long value = digits ? std::stoul(text) : 0;
    if (!digits || value < lowest || value > highest)
        badUsage(what + " must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                 ", not '" + text + "'");
    return static_cast<unsigned>(value);
}

// An option is recognised only when the command accepts it; otherwise any word of two or more
// characters that starts with '-' is refused, while a lone "-" stays positional. "--brightness 40"
// consumes both words, so its value never becomes a positional argument.
Arguments parseArguments(const std::string& command, const std::vector<std::string>& words, Accepts accepts) {
    Arguments args;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (accepts.all && word == "--all") {
            args.all = true;
        } else if (accepts.json && word == "--json") {
            args.json = true;
        } else if (accepts.brightness && word == "--brightness") {
            if (i + 1 == words.size())
                badUsage("--brightness needs a value");
            args.brightness = number(words[++i], 0, 255, "--brightness");
        } else if (word.size() > 1 && word[0] == '-') {
            badUsage("unknown option '" + word + "' for " + command);
        } else {
            args.positional.push_back(word);
        }
    }
    return args;
}

// Checking the bounds here is what lets later code index positional[0] and positional[1] without
// its own checks.
void expectCount(const std::string& command, const Arguments& args, size_t least, size_t most) {
    if (args.positional.size() < least || args.positional.size() > most)
        badUsage("wrong number of arguments for " + command);
}

// The colour text for the device library: without its '#', and only with a digit count that the library
// reads as one colour or as one per LED (it would pad or cut any other count without a word).
std::string colourArgument(const std::string& text) {
    // Spaces are allowed but not counted, so "#ff 00 11" passes with 6 digits and is returned as
    // "ff 00 11".
    const std::string digits = text.substr(!text.empty() && text[0] == '#' ? 1 : 0);
    const auto count = std::count_if(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); });
    const bool clean =
        std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) || c == ' '; });
    if (!clean || (count != 1 && count != 3 && count != 6 && count != 24 && count != 48))
        badUsage("'" + text + "' is not a colour: give 1, 3, 6, 24 or 48 hexadecimal digits, optionally after '#'");
    return digits;
}

// A bar keeps the first 26 characters of a name and drops control and non-ASCII bytes: refused here,
// so that the name stored is the name given.
void nameArgument(const std::string& name) {
    constexpr size_t kNameChars = 26;
    if (name.size() > kNameChars)
        badUsage("'" + name + "' is too long for a name: a bar keeps at most 26 characters, it has " +
                 std::to_string(name.size()));
    // Bytes at or above 0x80 include every byte of a multi-byte UTF-8 character, so a name such as
    // "café" is refused.
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c >= 0x80; }))
        badUsage("a name may hold printable ASCII characters only: a bar drops the others");
}

void fadeCodeArgument(const std::string& text) {
    if (text.size() != 1 || !std::isxdigit(static_cast<unsigned char>(text[0])))
        badUsage("'" + text + "' is not a fade code: give one hexadecimal digit");
}

// The lines of a sequence file with CR LF ends, as the sequence functions take them.
std::vector<std::string> readLines(const std::string& path, bool* converted = nullptr) {
    try {
        return glint::tool::readCrLfLines(path, converted);
    } catch (const std::runtime_error& error) {
        fail(error.what());
    }
}

// Checked before any bar is touched: upload would otherwise halt and darken every bar first.
void expectKnownFormat(const std::string& path, const std::vector<std::string>& lines, bool endOptional) {
    // The file needs at least two lines: the first must not be the closing line, and the second
    // must be in a format the library recognises. upload passes true for endOptional, while stream
    // passes false.
    const bool known = lines.size() > 1 && !glint::closesFile(lines[0].c_str()) &&
                       glint::sequenceFormat(lines[1], endOptional) != glint::SequenceFormat::Unknown;
    if (!known)
        fail(path + ": Unknown file format.");
}

// With no selectors every attached bar is chosen. With selectors, each must match exactly one bar
// and repeats are dropped, so "-d 0 -d 0" chooses a single bar. All selectors are resolved before
// any bar is rejected as unopened.
std::vector<const Bar*> selectBars(const Bars& bars, const std::vector<std::string>& selectors) {
    std::vector<const Bar*> chosen;
    if (selectors.empty()) {
        for (const Bar& bar : bars.all())
            chosen.push_back(&bar);
    }
    for (const std::string& selector : selectors) {
        const std::vector<const Bar*> found = bars.find(selector);
        if (found.empty())
            fail("no attached bar matches '" + selector + "'");
        if (found.size() > 1)
            fail(std::to_string(found.size()) + " bars are named '" + selector + "': give a serial or an index");
        const Bar* bar = found[0];
        if (std::find(chosen.begin(), chosen.end(), bar) == chosen.end())
            chosen.push_back(bar);
    }
    if (chosen.empty())
        fail("no bar is attached");
    for (const Bar* bar : chosen) {
        if (!bar->handle)
            fail("cannot open the bar at " + bar->path);
    }
    return chosen;
}

// Runs `work` for every bar at once, one thread per bar: each thread has its bar's handle to itself.
void onEachBar(const std::vector<const Bar*>& bars, const std::function<void(const Bar&, unsigned char)>& work) {
    std::vector<std::thread> threads;
    for (size_t id = 0; id < bars.size(); ++id)
        threads.emplace_back(work, std::cref(*bars[id]), static_cast<unsigned char>(id));
    for (std::thread& thread : threads)
        thread.join();
}

// Without a requested value, this reads the bar's stored brightness, which costs one exchange with
// that bar.
unsigned char brightnessFor(const Bar& bar, const std::optional<unsigned>& requested) {
    return static_cast<unsigned char>(requested ? *requested : getBrightness(bar.handle));
}

// A bar that cannot be opened is reported and skipped without ending the listing, but the status
// becomes 1. The other bars keep their list index, so the printed indexes still work with -d.
int listBars(const Bars& bars, bool json) {
    if (bars.all().empty())
        std::fprintf(stderr, "glint: no bar is attached\n");
    int status = 0;
    nlohmann::json entries = nlohmann::json::array();
    for (size_t index = 0; index < bars.all().size(); ++index) {
        const Bar& bar = bars.all()[index];
        if (!bar.handle) {
            std::fprintf(stderr, "glint: cannot open the bar at %s\n", bar.path.c_str());
            status = kFailed;
            continue;
        }
        // The JSON entry is built in text mode as well, because it supplies the name with one
        // getName call per bar.
        const nlohmann::json entry = glint::tool::listEntry(bar, index);
        if (json)
            entries.push_back(entry);
        else
            std::printf("%s\t%s\t%s\n", bar.serial.c_str(), entry["name"].get<std::string>().c_str(), bar.path.c_str());
    }
    if (json)
        std::fputs(glint::tool::jsonText(entries).c_str(), stdout);
    return status;
}

void printInfo(const Bars& attached, const std::vector<const Bar*>& bars, bool json) {
    if (!json) {
        for (const Bar* bar : bars)
            showInfo(bar->handle);
        return;
    }
    nlohmann::json entries = nlohmann::json::array();
    for (const Bar* bar : bars)
        entries.push_back(glint::tool::infoEntry(*bar, static_cast<size_t>(bar - attached.all().data())));
    std::fputs(glint::tool::jsonText(entries).c_str(), stdout);
}

int uploadFile(const std::vector<const Bar*>& bars, const std::string& path, bool all) {
    const std::vector<std::string> lines = readLines(path);
    expectKnownFormat(path, lines, true);
    // The pointers point into `lines`, which must outlive onEachBar because every thread reads the
    // same array.
    std::vector<const char*> fileData;
    for (const std::string& line : lines)
        fileData.push_back(line.c_str());
    // An empty entry follows the last file line.
    fileData.push_back("");
    std::atomic<bool> failed{false};
    const auto total = static_cast<unsigned char>(bars.size());
    onEachBar(bars, [&](const Bar& bar, unsigned char id) {
        // The third argument is true unless --all was given, which matches the usage: looping
        // slots only by default, every slot line with --all.
        if (upload(bar.handle, fileData.data(), !all, id, total, true) != 0)
            failed = true;
    });
    return failed ? kFailed : 0;
}

int downloadFile(const std::vector<const Bar*>& bars, const std::string& path, bool all) {
    if (bars.size() != 1)
        badUsage("download needs exactly one bar: give -d BAR");
    constexpr int kLines = 80;
    constexpr int kLineSize = 64;
    // The 80 buffers of 64 bytes start zero-filled, so a buffer that download does not fill is
    // written as an empty string.
    std::vector<std::vector<char>> buffers(kLines, std::vector<char>(kLineSize));
    std::vector<char*> lines;
    for (auto& buffer : buffers)
        lines.push_back(buffer.data());
    // Opened first, so that a file that cannot be written costs the bar nothing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        fail("cannot write " + path + ": " + std::strerror(errno));
    // The file is opened before this call so that a path that cannot be written fails before the
    // bar is read.
    download(bars[0]->handle, lines.data(), kLineSize, kLines, !all);
    for (const char* line : lines)
        out << line;
    out.close();
    if (!out)
        fail("cannot write " + path + ": " + std::strerror(errno));
    return 0;
}

// The pass and slot that stream 0 plays, on one line of the terminal; the streams keep in step,
// so the first stands for all of them.
void showProgress(unsigned char id, int slot, unsigned pass, void*) {
    if (id != 0)
        return;
    char text[64];
    // Pass 0 is shown as the intro: "intro, slot 05" rather than "pass 0, slot 05".
    if (pass == 0)
        std::snprintf(text, sizeof text, "intro, slot %02d", slot);
    else
        std::snprintf(text, sizeof text, "pass %u, slot %02d", pass, slot);
    // The carriage return goes back to the start of the line, and padding to 28 characters blanks
    // the rest of a longer earlier text, such as "pass 12, slot 40" followed by "intro, slot 01".
    std::fprintf(stderr, "\rglint: %-28s", text);
    std::fflush(stderr);
}

// Streams never return once they play; the process ends on SIGINT or SIGTERM, or when every
// stream has returned (a file without slots). Closing the handles under a playing stream
// would pull them from under its exchange, so the process ends with them open.
int streamFile(const std::vector<const Bar*>& bars, const std::string& path, const Arguments& args) {
    bool converted = false;
    const std::vector<std::string> lines = readLines(path, &converted);
    expectKnownFormat(path, lines, false);
    std::string streamed = path;
    // The in-memory copy is used only when a line end had to become CR LF; otherwise the library
    // reads the file at its own path.
    if (converted) {
        try {
            streamed = glint::tool::inMemoryFile(lines);
        } catch (const std::runtime_error& error) {
            fail(error.what());
        }
    }
    const bool progress = isatty(STDERR_FILENO) == 1;
    if (progress)
        setStreamProgress(showProgress, nullptr);
    // The signals are blocked before any stream thread starts, so every thread inherits the mask.
    // SIGINT and SIGTERM then stay pending until sigtimedwait takes them, instead of killing the
    // process before the progress line can be ended.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::atomic<size_t> returned{0};
    const auto total = static_cast<unsigned char>(bars.size());
    for (size_t id = 0; id < bars.size(); ++id) {
        // The thread captures `streamed`, `args` and `returned` by reference. They stay valid
        // because this function leaves only after every thread has returned, or ends the process
        // with _Exit.
        std::thread([&, bar = bars[id], id] {
            streamData(bar->handle, streamed.c_str(), brightnessFor(*bar, args.brightness),
                       static_cast<unsigned char>(id), total);
            ++returned;
        }).detach();
    }
    // A 100 ms wait bounds how late the loop notices that every stream has returned.
    const timespec poll{0, 100 * 1000 * 1000};
    while (returned.load() < bars.size()) {
        if (sigtimedwait(&stopSignals, nullptr, &poll) > 0) {
            // Removing the hook waits for a progress line being written, so the line end comes after it.
            setStreamProgress(nullptr, nullptr);
            if (progress)
                std::fputc('\n', stderr);
            std::fflush(stdout);
            std::fflush(stderr);
            // _Exit skips destructors and atexit handlers, so the output streams are flushed by
            // hand first. The Bars handles and hid_exit in main are left untouched.
            std::_Exit(0);
        }
    }
    // This is reached only when every stream returned by itself.
    return 0;
}

void fadeTo(const std::vector<const Bar*>& bars, const Arguments& args) {
    const std::string& colour = args.positional[0];
    const std::string& code = args.positional[1];
    onEachBar(bars, [&](const Bar& bar, unsigned char) {
        fade(bar.handle, colour.c_str(), code.c_str(), brightnessFor(bar, args.brightness));
    });
}

void setColour(const std::vector<const Bar*>& bars, const Arguments& args) {
    for (const Bar* bar : bars) {
        // Each bar gets its own colour block from the library, and it is freed after that bar's
        // setColor call.
        unsigned char* block = makeColor(args.positional[0].c_str(), true);
        setColor(bar->handle, block, brightnessFor(*bar, args.brightness));
        std::free(block);
    }
}

// Every argument is checked before the first bar is opened.
void checkArguments(const std::string& command, Arguments& args) {
    // expectCount has already run, so p[0] exists for every command checked here, and p[1] exists
    // for fade.
    auto& p = args.positional;
    if (command == "brightness")
        number(p[0], 1, 100, "PERCENT");
    if (command == "name")
        nameArgument(p[0]);
    if (command == "color" || command == "fade")
        p[0] = colourArgument(p[0]);
    if (command == "color" && p.size() > 1)
        args.brightness = number(p[1], 0, 255, "BRIGHTNESS");
    if (command == "fade")
        fadeCodeArgument(p[1]);
}

int runOnBars(const std::string& command, const std::vector<std::string>& selectors,
              const std::vector<std::string>& words) {
    Accepts accepts;
    accepts.all = command == "upload" || command == "download";
    accepts.brightness = command == "stream" || command == "fade";
    accepts.json = command == "info";
    Arguments args = parseArguments(command, words, accepts);
    // Each entry gives the least and the most number of positional arguments: color takes 1 or 2
    // (colour and brightness), and fade exactly 2.
    static const std::vector<std::pair<std::string, std::pair<size_t, size_t>>> kCounts = {
        {"info", {0, 0}},       {"start", {0, 0}},  {"stop", {0, 0}},     {"color", {1, 2}},
        {"name", {1, 1}},       {"brightness", {1, 1}}, {"upload", {1, 1}}, {"download", {1, 1}},
        {"stream", {1, 1}},     {"fade", {2, 2}}};
    const auto known = std::find_if(kCounts.begin(), kCounts.end(), [&](const auto& c) { return c.first == command; });
    if (known == kCounts.end())
        badUsage("unknown command '" + command + "'");
    expectCount(command, args, known->second.first, known->second.second);
    checkArguments(command, args);
    const auto& p = args.positional;

    // Bars are enumerated and opened only here, after every argument has passed its checks.
    Bars attached;
    const std::vector<const Bar*> bars = selectBars(attached, selectors);
    if (command == "info") {
        printInfo(attached, bars, args.json);
    } else if (command == "start" || command == "stop") {
        for (const Bar* bar : bars)
            (command == "start" ? start : stop)(bar->handle);
    } else if (command == "name") {
        for (const Bar* bar : bars)
            setName(bar->handle, p[0].c_str());
    } else if (command == "brightness") {
        for (const Bar* bar : bars)
            setBrightness(bar->handle, makeBrightness(std::stoi(p[0])));
    } else if (command == "color") {
        setColour(bars, args);
    } else if (command == "upload") {
        return uploadFile(bars, p[0], args.all);
    } else if (command == "download") {
        return downloadFile(bars, p[0], args.all);
    } else if (command == "stream") {
        return streamFile(bars, p[0], args);
    } else if (command == "fade") {
        fadeTo(bars, args);
    }
    return 0;
}

int run(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        // Help wins wherever it appears, even after a command or as an argument value: "glint name
        // -h" prints the usage.
        if (word == "--help" || word == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    std::vector<std::string> selectors;
    size_t i = 0;
    // Every -d must come before the command and takes the next word: "-d 0 -d AB12CD34 color f00"
    // gives two selectors and the command "color".
    for (; i < words.size() && words[i] == "-d"; i += 2) {
        if (i + 1 == words.size())
            badUsage("-d needs a bar");
        selectors.push_back(words[i + 1]);
    }
    if (i == words.size())
        badUsage("no command given");
    const std::string command = words[i];
    const std::vector<std::string> rest(words.begin() + static_cast<long>(i) + 1, words.end());
    // watch is handled before any HID enumeration, so it never opens a bar.
    if (command == "watch") {
        if (!selectors.empty() || rest.size() != 1)
            badUsage("watch takes [HOST:]PORT and no bar");
        return glint::tool::watch(rest[0]);
    }
    if (command == "version" || command == "list") {
        Accepts accepts;
        accepts.json = command == "list";
        const Arguments args = parseArguments(command, rest, accepts);
        if (!selectors.empty() || !args.positional.empty())
            badUsage(command + " takes no bar and no arguments");
        if (command == "version") {
            glint_lib_version();
            glint_version();
            return 0;
        }
        Bars attached;
        return listBars(attached, args.json);
    }
    return runOnBars(command, selectors, rest);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    // The HID layer is set up before run, because the Bars constructor enumerates and opens
    // devices.
    if (hid_init() != 0) {
        std::fprintf(stderr, "glint: cannot start the HID layer\n");
        return kFailed;
    }
    int status;
    try {
        status = run(words);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "glint: %s\n", failure.message.c_str());
        status = failure.status;
    }
    // Output is flushed before hid_exit, so everything printed by the commands is written out
    // first.
    std::fflush(stdout);
    hid_exit();
    return status;
}
