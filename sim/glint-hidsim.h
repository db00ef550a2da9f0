// In-process control of the simulated LED bars, for tests that link the simulator directly.
// The same bars are set up from the environment (GLINT_SIM_BARS and friends) at first use.
// As with hidraw, every open handle of a bar receives each reply the bar sends.
// Every function is thread-safe; those naming a path throw std::out_of_range when no bar is
// plugged there, and reset, plug, setState and setSilent throw std::invalid_argument for a bad
// serial or list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace glint::sim {

/// A fault a simulated bar can be given.
enum class Fault {
    None,         ///< answers every report
    OpenFails,    ///< hid_open_path returns null
    ReadFails,    ///< every read returns -1
    NeverAnswers, ///< writes are taken, no reply ever comes (reads block or time out)
    WriteFails    ///< every write returns -1 and the report never reaches the bar
};

/// What a bar stores and shows.
struct BarState {
    std::string path;                            ///< HID path
    std::string serial;                          ///< 8 upper-case hex digits
    std::string name;                            ///< up to 26 bytes
    uint8_t storedBrightness = 100;              ///< percentage
    uint8_t activeSlots = 1;                     ///< 1-76
    std::array<std::array<uint8_t, 13>, 76> slots{};  ///< packed colour block (12 bytes) and time byte
    std::array<uint8_t, 24> colors{};            ///< shown colour block
    uint8_t colorBrightness = 0;                 ///< brightness byte of the last colour report
    bool playing = true;                         ///< the stored sequence player runs
};

/// Replaces all bars by the list `barList`, in the GLINT_SIM_BARS form ("3", or "SERIAL,PATH=SERIAL,...").
void reset(const std::string& barList);
/// Plugs in a bar at `path` with `serial` (8 hex digits); it shows in the next enumeration.
void plug(const std::string& path, const std::string& serial);
/// Unplugs the bar at `path`; open handles to it fail from then on.
void unplug(const std::string& path);
/// Gives the bar at `path` a fault.
void setFault(const std::string& path, Fault fault);
/// A copy of the bar's state.
BarState state(const std::string& path);
/// Replaces the bar's state (its path is kept).
void setState(const std::string& path, const BarState& s);
/// Every report written to the bar so far, oldest first.
std::vector<std::array<uint8_t, 32>> received(const std::string& path);
/// Forgets the reports received so far.
void clearReceived(const std::string& path);
/// Number of handles to the bar that are open now.
int openHandles(const std::string& path);
/// Appends every report written from now on to `file`, as GLINT_SIM_TRACE does (empty: stop tracing).
void setTraceFile(const std::string& file);
/// Keeps stored state in `dir` from now on, as GLINT_SIM_STATE does (empty: in memory only).
/// Bars plugged or reset afterwards load their state from there. While `dir` cannot be written, a
/// write that would change stored state fails (hid_write returns -1) and the bar keeps its state.
void setStateDir(const std::string& dir);
/// Makes every exchange take at least `us` microseconds from now on, as GLINT_SIM_LATENCY_US does.
void setLatencyUs(unsigned us);
/// Holds every reply back until `us` microseconds after the write that caused it, as GLINT_SIM_REPLY_DELAY_US does.
void setReplyDelayUs(unsigned us);
/// Makes the bars with the serials in `serials` ("SERIAL,SERIAL,...", empty: none) take every report and never
/// answer, as GLINT_SIM_SILENT does; replaces the previous list and holds across unplugging.
void setSilent(const std::string& serials);
/// Follows the bar list in `file` from now on, as GLINT_SIM_BARS_FILE does: the file is read now and at every
/// enumeration and open; bars that leave it are unplugged, bars that come back are plugged with their kept state.
/// While a file is followed it decides which bars are plugged: reset, plug and unplug hold until the next
/// enumeration or open. Empty: stop following (the bars stay as they are).
void setBarsFile(const std::string& file);

}  // namespace glint::sim
