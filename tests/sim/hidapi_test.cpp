// The simulated bars through the hidapi calls: enumeration, handles, faults, unplugging,
// blocking reads, the trace file, kept state, the bar list file, silent bars and latencies.
#include "sim_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace glint::sim::test {
namespace {

using Clock = std::chrono::steady_clock;

// One enumerated bar; comparing both fields lets whole lists be compared in order.
struct Listed {
    std::string path;
    std::string serial;
    bool operator==(const Listed& o) const { return path == o.path && serial == o.serial; }
};

// Every entry must carry the bar's own ids whatever filter was passed, so filters of 0 still list
// only bars; each wide-character serial is narrowed one character at a time, which holds for the
// hex digits serials contain.
std::vector<Listed> listBars(unsigned short vid = GLINT_BAR_VENDOR_ID, unsigned short pid = GLINT_BAR_PRODUCT_ID) {
    std::vector<Listed> out;
    hid_device_info* list = hid_enumerate(vid, pid);
    for (auto* info = list; info; info = info->next) {
        EXPECT_EQ(info->vendor_id, GLINT_BAR_VENDOR_ID);
        EXPECT_EQ(info->product_id, GLINT_BAR_PRODUCT_ID);
        std::string serial;
        for (const wchar_t* c = info->serial_number; *c; ++c) serial += static_cast<char>(*c);
        out.push_back({info->path, serial});
    }
    hid_free_enumeration(list);
    return out;
}

// True only when the text has exactly `size` characters, all taken from `digits`.
bool allOf(const std::string& text, std::size_t size, const char* digits) {
    return text.size() == size && text.find_first_not_of(digits) == std::string::npos;
}

bool upperHex(const std::string& text, std::size_t size) { return allOf(text, size, "0123456789ABCDEF"); }

// SERIAL, one blank, the report as 64 lower-case hex digits.
bool traceLine(const std::string& line) {
    // 8 upper-case serial digits, one blank and 64 lower-case digits make 73 characters.
    return line.size() == 73 && upperHex(line.substr(0, 8), 8) && line[8] == ' ' &&
           allOf(line.substr(9), 64, "0123456789abcdef");
}

// Reply bytes 1 to 4 hold the serial least significant byte first, so printing bytes 4, 3, 2, 1
// restores it: EF BE AD DE gives "DEADBEEF".
std::string serialFrom(const Bytes& reply) {
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", reply[4], reply[3], reply[2], reply[1]);
    return text;
}

class Hidapi : public SimTest {};

// Blank lists give no bars; a bare serial takes the path sim-N, N being its position in the list
// (12345678 is second, so sim-1); spaces around entries are dropped, lower-case serials are
// upper-cased, and the serial is the text after the last '=', so "/dev/x=y" keeps its own '='.
TEST_F(Hidapi, BarListForms) {
    struct Form {
        const char* barList;
        std::vector<Listed> bars;
    };
    const std::vector<Form> forms = {
        {"", {}},
        {"  ", {}},
        {"deadbeef", {{"sim-0", "DEADBEEF"}}},
        {"z-bar=0000000A, 12345678 ,a-bar=FFFFFFFF", {{"z-bar", "0000000A"}, {"sim-1", "12345678"}, {"a-bar", "FFFFFFFF"}}},
        {"/dev/x=y=00000001", {{"/dev/x=y", "00000001"}}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.barList);
        reset(f.barList);
        EXPECT_EQ(listBars(), f.bars);
    }
    // Rejected: seven or nine digits, a non-hex digit, an empty path, a repeated path, and a list
    // of short numbers.
    for (const char* bad : {"DEADBEE", "x=DEADBEEFF", "x=DEADBEEG", "=DEADBEEF", "a=00000001,a=00000002", "3,4"})
        EXPECT_THROW(reset(bad), std::invalid_argument) << bad;
}

// A lone number N creates bars sim-0 to sim-(N-1), each with a distinct eight-digit upper-case
// serial that its own serial query also returns.
TEST_F(Hidapi, CountGivesDistinctSerialsInPathOrder) {
    reset("12");
    const auto bars = listBars();
    ASSERT_EQ(bars.size(), 12u);
    std::set<std::string> serials;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i].path, "sim-" + std::to_string(i));
        EXPECT_TRUE(upperHex(bars[i].serial, 8)) << bars[i].serial;
        serials.insert(bars[i].serial);
        hid_device* dev = hid_open_path(bars[i].path.c_str());
        Bytes reply;
        ASSERT_EQ(exchange(dev, report(10), reply), 32);
        EXPECT_EQ(serialFrom(reply), bars[i].serial);
        hid_close(dev);
    }
    EXPECT_EQ(serials.size(), bars.size());
}

// Zero matches any id; a wrong vendor or product id yields no list at all.
TEST_F(Hidapi, EnumerationFiltersByIds) {
    reset("2");
    EXPECT_EQ(listBars(0, 0).size(), 2u);
    EXPECT_EQ(listBars(GLINT_BAR_VENDOR_ID, 0).size(), 2u);
    EXPECT_EQ(hid_enumerate(GLINT_BAR_VENDOR_ID + 1, 0), nullptr);
    EXPECT_EQ(hid_enumerate(0, GLINT_BAR_PRODUCT_ID + 1), nullptr);
}

// Handles are counted per bar, and a reply goes to every open handle of that bar: writes through a
// and through b each leave both replies, codes 12 then 5, for both a and b to read.
TEST_F(Hidapi, HandlesAreCountedAndEachReadsEveryReply) {
    reset("2");
    // With two bars, sim-9 does not exist.
    EXPECT_EQ(hid_open_path("sim-9"), nullptr);
    hid_device* a = hid_open_path("sim-0");
    hid_device* b = hid_open_path("sim-0");
    hid_device* other = hid_open_path("sim-1");
    EXPECT_EQ(openHandles("sim-0"), 2);
    EXPECT_EQ(openHandles("sim-1"), 1);
    Bytes reply;
    ASSERT_EQ(hid_write(a, report(12).data(), 32), 32);
    ASSERT_EQ(hid_write(b, report(5).data(), 32), 32);
    for (hid_device* reader : {a, b}) {
        for (uint8_t code : {12, 5}) {
            ASSERT_EQ(hid_read_timeout(reader, reply.data(), 32, 0), 32);
            EXPECT_EQ(reply[0], code) << "every handle of the bar reads every reply, in order";
        }
        EXPECT_EQ(hid_read_timeout(reader, reply.data(), 32, 0), 0);
    }
    EXPECT_EQ(hid_read_timeout(other, reply.data(), 32, 0), 0) << "another bar's handle reads nothing";
    hid_close(other);
    hid_close(a);
    EXPECT_EQ(openHandles("sim-0"), 1);
    // After closing, writing through a returns -1 and the remaining handle count drops to one.
    EXPECT_EQ(hid_write(a, report(12).data(), 32), -1) << "closed handle";
    hid_close(b);
    // Closing a null handle is accepted and changes no count.
    hid_close(nullptr);
    EXPECT_EQ(openHandles("sim-0"), 0);

    // hid_open with a serial opens the bar holding it, zero ids with no serial open the first
    // listed bar (sim-0), and an unknown serial or vendor opens nothing.
    const std::string serial = listBars()[1].serial;
    const std::wstring second(serial.begin(), serial.end());
    hid_device* bySerial = hid_open(GLINT_BAR_VENDOR_ID, GLINT_BAR_PRODUCT_ID, second.c_str());
    EXPECT_EQ(openHandles("sim-1"), 1);
    hid_device* first = hid_open(0, 0, nullptr);
    EXPECT_EQ(openHandles("sim-0"), 1);
    EXPECT_EQ(hid_open(GLINT_BAR_VENDOR_ID, GLINT_BAR_PRODUCT_ID, L"00000000"), nullptr);
    EXPECT_EQ(hid_open(GLINT_BAR_VENDOR_ID + 1, 0, nullptr), nullptr);
    hid_close(bySerial);
    hid_close(first);
    // Counting handles for an unknown path throws.
    EXPECT_THROW(openHandles("sim-9"), std::out_of_range);
}

TEST_F(Hidapi, RepliesQueueOnePerReport) {
    reset("DEADBEEF");
    hid_device* dev = hid_open_path("sim-0");
    // Three writes before any read leave three replies queued, read back in the order written.
    for (uint8_t code : {10, 12, 5}) ASSERT_EQ(hid_write(dev, report(code).data(), 32), 32);
    Bytes reply;
    for (uint8_t code : {10, 12, 5}) {
        ASSERT_EQ(hid_read(dev, reply.data(), reply.size()), 32);
        EXPECT_EQ(reply[0], code);
    }
    EXPECT_EQ(hid_read_timeout(dev, reply.data(), reply.size(), 0), 0);
    // After switching to non-blocking, a plain hid_read on an empty queue returns 0 at once.
    ASSERT_EQ(hid_set_nonblocking(dev, 1), 0);
    EXPECT_EQ(hid_read(dev, reply.data(), reply.size()), 0) << "non-blocking read polls";
    hid_close(dev);
}

TEST_F(Hidapi, Faults) {
    // Four bars, each given a different fault, so each one's effect can be checked separately.
    reset("a=00000001,b=00000002,c=00000003,d=00000004");
    setFault("a", Fault::OpenFails);
    setFault("b", Fault::ReadFails);
    setFault("c", Fault::NeverAnswers);
    EXPECT_EQ(listBars().size(), 4u) << "faulty bars still enumerate";
    EXPECT_EQ(hid_open_path("a"), nullptr);

    // ReadFails still applies the write (brightness 7) but makes reads return -1 and sets an error
    // text.
    hid_device* b = hid_open_path("b");
    Bytes reply;
    EXPECT_EQ(exchange(b, report(11, {7}), reply), -1);
    EXPECT_EQ(hid_read(b, reply.data(), reply.size()), -1);
    EXPECT_EQ(state("b").storedBrightness, 7) << "the write itself went through";
    EXPECT_NE(std::wstring(hid_error(b)), L"Success");

    // NeverAnswers records the report, yet no reply arrives within 20 ms.
    hid_device* c = hid_open_path("c");
    EXPECT_EQ(exchange(c, report(10), reply, 20), 0);
    EXPECT_EQ(received("c").size(), 1u);

    hid_device* d = hid_open_path("d");
    // WriteFails is set after opening: the write returns -1 with "Write failed", is neither
    // recorded nor answered, and brightness keeps its default of 100.
    setFault("d", Fault::WriteFails);
    EXPECT_EQ(hid_write(d, report(11, {9}).data(), 32), -1);
    EXPECT_EQ(std::wstring(hid_error(d)), L"Write failed");
    EXPECT_EQ(hid_read_timeout(d, reply.data(), 32, 0), 0) << "a failed write has no reply";
    EXPECT_TRUE(received("d").empty());
    EXPECT_EQ(state("d").storedBrightness, 100);

    // Clearing the faults restores the open handles in place; b's query answers with the 7 written
    // while reads were failing.
    setFault("b", Fault::None);
    setFault("d", Fault::None);
    EXPECT_EQ(exchange(b, report(12), reply), 32);
    EXPECT_EQ(reply[1], 7);
    EXPECT_EQ(exchange(d, report(12), reply), 32);
    for (hid_device* dev : {b, c, d}) hid_close(dev);
    EXPECT_THROW(setFault("nowhere", Fault::None), std::out_of_range);
}

TEST_F(Hidapi, BlockedReadWakesForReplyFaultOrUnplug) {
    reset("a=00000001,b=00000002,c=00000003");
    for (const char* path : {"a", "b", "c"}) setFault(path, Fault::NeverAnswers);
    hid_device* a = hid_open_path("a");
    hid_device* b = hid_open_path("b");
    hid_device* c = hid_open_path("c");
    // -9 is no hidapi result, so a value left at -9 shows that reader never returned.
    int results[3] = {-9, -9, -9};
    std::vector<std::thread> readers;
    hid_device* devs[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&, i] {
            Bytes reply;
            results[i] = hid_read(devs[i], reply.data(), reply.size());
        });
    // Whether a reader is already waiting or not yet, each must end with the result below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each blocked reader is woken differently: a by a real reply (32 bytes), b by switching to
    // ReadFails (-1), c by unplugging (-1); join would hang if any of them stayed blocked.
    setFault("a", Fault::None);
    ASSERT_EQ(hid_write(a, report(12).data(), 32), 32);
    setFault("b", Fault::ReadFails);
    unplug("c");
    for (auto& t : readers) t.join();
    EXPECT_EQ(results[0], 32);
    EXPECT_EQ(results[1], -1);
    EXPECT_EQ(results[2], -1);
    for (hid_device* dev : devs) hid_close(dev);
}

TEST_F(Hidapi, UnplugAndPlug) {
    reset("a=00000001,b=00000002");
    hid_device* a = hid_open_path("a");
    Bytes reply;
    ASSERT_EQ(exchange(a, report(11, {42}), reply), 32);
    // After unplugging, the bar drops out of the list, its handle fails to write and read, opening
    // fails, and its state cannot be read.
    unplug("a");
    EXPECT_EQ(listBars(), (std::vector<Listed>{{"b", "00000002"}}));
    EXPECT_EQ(hid_write(a, report(12).data(), 32), -1);
    EXPECT_EQ(hid_read_timeout(a, reply.data(), 32, 0), -1);
    EXPECT_EQ(hid_open_path("a"), nullptr);
    EXPECT_THROW(state("a"), std::out_of_range);

    // Plugged bars join the end of the list in plug order; the lower-case serial is listed
    // upper-case.
    plug("new", "0000000c");
    plug("a", "00000001");
    EXPECT_EQ(listBars(), (std::vector<Listed>{{"b", "00000002"}, {"new", "0000000C"}, {"a", "00000001"}}));
    EXPECT_EQ(hid_write(a, report(12).data(), 32), -1) << "an old handle stays dead after a replug";
    // Replugging the same serial brings back its brightness of 42 while the old handle stays
    // unusable.
    EXPECT_EQ(state("a").storedBrightness, 42) << "a bar keeps its stored state while unplugged";
    EXPECT_EQ(openHandles("a"), 0);
    hid_close(a);
    // Plugging an existing path or a non-hex serial throws, and unplugging an unknown path throws.
    EXPECT_THROW(plug("b", "00000009"), std::invalid_argument);
    EXPECT_THROW(plug("x", "nothex!!"), std::invalid_argument);
    EXPECT_THROW(unplug("nowhere"), std::out_of_range);
}

TEST_F(Hidapi, TraceLinesFromSeveralThreads) {
    ScratchDir dir;
    const std::string file = dir.path() + "/trace";
    reset("a=0000ABCD,b=00000002");
    setTraceFile(file);
    // Two threads each make 200 write/read pairs on their own bar, so any interleaving within a
    // line would show up as a malformed line.
    constexpr int perThread = 200;
    std::vector<std::thread> writers;
    for (const char* path : {"a", "b"})
        writers.emplace_back([path] {
            hid_device* dev = hid_open_path(path);
            Bytes reply;
            for (int i = 0; i < perThread; ++i) {
                hid_write(dev, report(0, {0xAB, uint8_t(i)}).data(), 32);
                hid_read(dev, reply.data(), reply.size());
            }
            hid_close(dev);
        });
    for (auto& t : writers) t.join();
    // Tracing is switched off before the file is read back.
    setTraceFile("");

    std::ifstream in(file);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_TRUE(traceLine(line)) << line;
    }
    // One line per written report: 2 threads × 200 writes.
    EXPECT_EQ(lines, 2 * perThread);
    std::ifstream again(file);
    std::getline(again, line);
    // The first report written is report(0, {0xAB, 0}): "00ab00" then 58 zeros; either bar may be
    // first, since the threads race.
    EXPECT_TRUE(line == "0000ABCD 00ab00" + std::string(58, '0') || line == "00000002 00ab00" + std::string(58, '0'))
        << line;
}

TEST_F(Hidapi, StateKeptInDirectory) {
    ScratchDir dir;
    setStateDir(dir.path());
    // With a state directory set, a bar's changes are saved under its serial.
    reset("bar=DEADBEEF");
    hid_device* dev = hid_open_path("bar");
    Bytes reply;
    for (const Bytes& r : {report(11, {42}), report(4, {12}), report(6, {75, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xAF}),
                           report(0, {9, 8, 7}), report(8, {'h', 'i'})})
        ASSERT_EQ(exchange(dev, r, reply), 32);
    hid_close(dev);

    reset("");
    // The same serial in lower case, at another path, loads name, brightness, active slots, slot
    // 75 and colours; colour brightness is 0 because byte 25 of that colour report was zero.
    reset("elsewhere=deadbeef,other=00000001");
    const BarState s = state("elsewhere");
    EXPECT_EQ(s.name, "hi");
    EXPECT_EQ(s.storedBrightness, 42);
    EXPECT_EQ(s.activeSlots, 12);
    EXPECT_EQ(s.slots[75][0], 1);
    EXPECT_EQ(s.slots[75][12], 0xAF);
    EXPECT_EQ(s.colors[0], 9);
    EXPECT_EQ(s.colors[2], 7);
    EXPECT_EQ(s.colorBrightness, 0);
    EXPECT_EQ(state("other").storedBrightness, 100) << "state is per serial";

    {
        // A state file named after serial 00000001 holding brightness 999 must be reported as
        // damaged on stderr, leaving the default of 100.
        std::ofstream damaged(dir.path() + "/00000001.state");
        damaged << "glint-hidsim state 1\nbrightness 999\n";
    }
    testing::internal::CaptureStderr();
    reset("other=00000001");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("damaged"), std::string::npos);
    EXPECT_EQ(state("other").storedBrightness, 100) << "a damaged file leaves the defaults";
}

// Root writes through permission bits, so the directory is made unwritable by a file in its way.
TEST_F(Hidapi, UnwritableStateDirectoryFailsChangingWrites) {
    ScratchDir scratch;
    // A regular file at scratch/file keeps scratch/file/state from being created as a directory.
    std::ofstream(scratch.path() + "/file") << "in the way";
    reset("bar=DEADBEEF");
    setStateDir(scratch.path() + "/file/state");
    hid_device* dev = hid_open_path("bar");
    Bytes reply;

    testing::internal::CaptureStderr();
    // Writes that would change state fail with -1, print "cannot save bar state", are neither
    // answered nor recorded, and leave the state as it was.
    EXPECT_EQ(hid_write(dev, report(11, {42}).data(), 32), -1);
    EXPECT_EQ(hid_write(dev, report(8, {'h', 'i'}).data(), 32), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot save bar state"), std::string::npos);
    EXPECT_NE(std::wstring(hid_error(dev)), L"Success");
    EXPECT_EQ(hid_read_timeout(dev, reply.data(), reply.size(), 0), 0) << "a failed write is not acknowledged";
    EXPECT_EQ(state("bar").storedBrightness, 100) << "the bar keeps its state";
    EXPECT_EQ(state("bar").name, "");
    EXPECT_TRUE(received("bar").empty());

    EXPECT_EQ(exchange(dev, report(12), reply), 32) << "queries change nothing and still work";
    EXPECT_EQ(reply[1], 100);
    // Brightness 100 equals the current value, so nothing needs saving and the write succeeds.
    EXPECT_EQ(exchange(dev, report(11, {100}), reply), 32) << "a write that changes nothing still works";

    // A directory that can be created lets the same change go through.
    setStateDir(scratch.path() + "/state");
    EXPECT_EQ(exchange(dev, report(11, {42}), reply), 32);
    EXPECT_EQ(state("bar").storedBrightness, 42);
    hid_close(dev);
}

TEST_F(Hidapi, BarsFilePlugsUnplugsAndReordersAtEveryEnumeration) {
    ScratchDir dir;
    const std::string file = dir.path() + "/bars";
    auto writeList = [&](const std::string& list) {
        // Replaced whole, as a test must, so that an enumeration never reads half a list.
        std::ofstream(file + ".new") << list;
        std::filesystem::rename(file + ".new", file);
    };
    reset("x=0000000F");
    // A set bars file replaces the reset list; with no file there, no bars are listed, not even x.
    setBarsFile(file);
    EXPECT_TRUE(listBars().empty()) << "a missing file lists no bars, and the file wins over the list";

    writeList("a=00000001, b=00000002\n");
    EXPECT_EQ(listBars(), (std::vector<Listed>{{"a", "00000001"}, {"b", "00000002"}}));
    hid_device* a = hid_open_path("a");
    Bytes reply;
    for (const Bytes& r : {report(11, {42}), report(0, {1, 2, 3})}) ASSERT_EQ(exchange(a, r, reply), 32);

    writeList("b=00000002");
    // The file is read again on every enumeration and every open, so removing a from it unplugs a.
    EXPECT_EQ(hid_open_path("a"), nullptr) << "opening reads the list too";
    EXPECT_EQ(listBars(), (std::vector<Listed>{{"b", "00000002"}}));
    EXPECT_EQ(hid_write(a, report(12).data(), 32), -1);
    EXPECT_EQ(hid_read_timeout(a, reply.data(), 32, 0), -1);

    // The listed order follows the file; a comes back with its brightness and with colors[2]=3
    // from report(0, {1, 2, 3}).
    writeList("c=00000003,b=00000002,a=00000001");
    EXPECT_EQ(listBars(), (std::vector<Listed>{{"c", "00000003"}, {"b", "00000002"}, {"a", "00000001"}}));
    EXPECT_EQ(hid_write(a, report(12).data(), 32), -1) << "an old handle stays dead after a replug";
    EXPECT_EQ(state("a").storedBrightness, 42) << "a bar comes back with what it stored";
    EXPECT_EQ(state("a").colors[2], 3) << "and what it showed";
    hid_close(a);

    // b's new serial at a known path makes a different bar, and the "nonsense" entry is skipped;
    // across two enumerations its warning must appear just once.
    writeList("b=00000009,c=00000003,nonsense");
    testing::internal::CaptureStderr();
    EXPECT_EQ(listBars(), (std::vector<Listed>{{"b", "00000009"}, {"c", "00000003"}}))
        << "a new serial at a known path is a different bar";
    listBars();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("nonsense"), std::string::npos);
    EXPECT_EQ(warnings.find("nonsense"), warnings.rfind("nonsense")) << "a bad entry is reported once";

    // Once no bars file is set, even an emptied file leaves the two bars in place.
    setBarsFile("");
    writeList("");
    EXPECT_EQ(listBars().size(), 2u) << "without a file the bars stay as they are";
}

TEST_F(Hidapi, SilentBarsTakeReportsAndNeverAnswer) {
    reset("a=00000001,b=0000000b");
    // Silence is set by serial and matches b's lower-case serial; a silent bar applies the report
    // (brightness 7) but sends no reply within 20 ms.
    setSilent("0000000B");
    hid_device* a = hid_open_path("a");
    hid_device* b = hid_open_path("b");
    Bytes reply;
    EXPECT_EQ(exchange(a, report(12), reply), 32);
    EXPECT_EQ(exchange(b, report(11, {7}), reply, 20), 0);
    EXPECT_EQ(state("b").storedBrightness, 7);
    hid_close(b);

    unplug("b");
    plug("b", "0000000B");
    b = hid_open_path("b");
    // After unplugging and plugging b again it stays silent; an empty list ends the silence, and
    // the query then answers 7.
    EXPECT_EQ(exchange(b, report(12), reply, 20), 0) << "silence belongs to the serial and outlives a replug";
    setSilent("");
    EXPECT_EQ(exchange(b, report(12), reply), 32);
    EXPECT_EQ(reply[1], 7);
    for (hid_device* dev : {a, b}) hid_close(dev);
    // Rejected: a non-hex digit, short numbers, an empty entry.
    for (const char* bad : {"0000000G", "1,2", "00000001,,00000002"})
        EXPECT_THROW(setSilent(bad), std::invalid_argument) << bad;
}

TEST_F(Hidapi, ReplyDelayHoldsRepliesBackFromEveryReader) {
    reset("1");
    // With 50 ms of reply delay, the write returns within 40 ms, the reply is missing at 0 and 10
    // ms, a blocking read returns no sooner than 50 ms after the write, and the second handle then
    // finds the same reply at once.
    setReplyDelayUs(50000);
    hid_device* asker = hid_open_path("sim-0");
    hid_device* listener = hid_open_path("sim-0");
    Bytes reply;
    const auto begin = Clock::now();
    ASSERT_EQ(hid_write(asker, report(12).data(), 32), 32);
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(40)) << "the write itself is not delayed";
    EXPECT_EQ(hid_read_timeout(asker, reply.data(), 32, 0), 0);
    EXPECT_EQ(hid_read_timeout(asker, reply.data(), 32, 10), 0);
    EXPECT_EQ(hid_read(asker, reply.data(), 32), 32) << "a blocking read wakes when the reply is due";
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(50));
    EXPECT_EQ(hid_read_timeout(listener, reply.data(), 32, 0), 32);
    for (hid_device* dev : {asker, listener}) hid_close(dev);
}

// The serial given in lower case is described upper-case; the description stays the same pointer
// while the handle is open and is null after closing.
TEST_F(Hidapi, DeviceInfoBelongsToTheHandle) {
    reset("bar=0000abcd");
    hid_device* dev = hid_open_path("bar");
    const hid_device_info* info = hid_get_device_info(dev);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->path, "bar");
    EXPECT_EQ(std::wstring(info->serial_number), L"0000ABCD");
    EXPECT_EQ(std::wstring(info->product_string), L"GlintStick");
    EXPECT_EQ(info->vendor_id, GLINT_BAR_VENDOR_ID);
    EXPECT_EQ(info->product_id, GLINT_BAR_PRODUCT_ID);
    EXPECT_EQ(info->next, nullptr);
    EXPECT_EQ(hid_get_device_info(dev), info) << "the same description until the handle closes";
    hid_close(dev);
    EXPECT_EQ(hid_get_device_info(dev), nullptr);
}

TEST_F(Hidapi, LatencyIsALowerBound) {
    reset("1");
    setLatencyUs(20000);
    hid_device* dev = hid_open_path("sim-0");
    Bytes reply;
    const auto begin = Clock::now();
    // Three exchanges at 20 ms of latency must take at least 60 ms together.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(exchange(dev, report(10), reply, -1), 32);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(60));
    hid_close(dev);
}

TEST_F(Hidapi, ReadTimeoutWaitsAtLeastItsTime) {
    reset("1");
    // A bar that never answers makes a 60 ms read wait at least 60 ms before returning 0.
    setFault("sim-0", Fault::NeverAnswers);
    hid_device* dev = hid_open_path("sim-0");
    Bytes reply;
    const auto begin = Clock::now();
    EXPECT_EQ(exchange(dev, report(10), reply, 60), 0);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(60));
    hid_close(dev);
}

}  // namespace
}  // namespace glint::sim::test
