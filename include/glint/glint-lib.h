/// The LED bar device library: every command report of a bar, its text forms,
/// its sequence files and the playing of a sequence from the host.
/// Every function speaks to one bar through an open hidapi handle; the caller opens
/// and closes the handle and never runs two exchanges on one handle at once.
#pragma once

#include <glint/export.h>

#include <hidapi.h>

#include <atomic>
#include <cstdint>

extern "C" {

/// True when the environment variable DISABLE_READ exists; set before main, then only read.
GLINT_API extern bool DISABLE_READ;
/// Meeting counter of the host-side sequence streams; changed only atomically.
GLINT_API extern std::atomic<uint8_t> running_threads;

/// Longest wait for one reply or acknowledgement, in milliseconds; an expired wait counts as a failed read.
GLINT_API extern const unsigned GLINT_REPLY_TIMEOUT_MS;

/// How one exchange with a bar went.
enum glint_outcome {
    GLINT_ANSWERED = 0,    ///< acknowledged, or written where no acknowledgement is awaited (DISABLE_READ)
    GLINT_SILENT = 1,      ///< written, but no acknowledgement within GLINT_REPLY_TIMEOUT_MS or the read failed
    GLINT_WRITE_FAILED = 2 ///< hid_write failed: the bar is no longer attached
};

/// setColor, reporting how the exchange went.
GLINT_API glint_outcome setColorChecked(hid_device* handle, const unsigned char* color, unsigned char brightness);
/// start, reporting how the exchange went.
GLINT_API glint_outcome startChecked(hid_device* handle);
/// stop, reporting how the exchange went.
GLINT_API glint_outcome stopChecked(hid_device* handle);

/// Code 0: shows the 24-byte colour block (LED 0 first, r g b each) at `brightness` (sent unchanged).
GLINT_API void setColor(hid_device* handle, const unsigned char* color, unsigned char brightness);
/// Code 1: the bar's colours as 48 upper-case hex digits; malloc'd, the caller frees it.
GLINT_API char* getColor(hid_device* handle);
/// Code 2: the bar resumes playing its stored sequence.
GLINT_API void start(hid_device* handle);
/// Code 3: the bar halts its stored sequence.
GLINT_API void stop(hid_device* handle);
/// Code 4: sets the number of played slots, clamped to 1-76.
GLINT_API void setActiveSlots(hid_device* handle, unsigned char slots);
/// Code 5: the number of played slots (0 when the read fails).
GLINT_API unsigned char getActiveSlots(hid_device* handle);
/// Code 8: stores the first 26 characters of `name`, printable ASCII only.
GLINT_API void setName(hid_device* handle, const char* name);
/// Code 9: the stored name, at most 26 characters; malloc'd, the caller frees it.
GLINT_API char* getName(hid_device* handle);
/// Code 10: the serial number as 8 upper-case hex digits, most significant first; malloc'd, the caller frees it.
GLINT_API char* getSerial(hid_device* handle);
/// Code 11: stores the brightness percentage byte.
GLINT_API void setBrightness(hid_device* handle, unsigned char brightness);
/// Code 12: the stored brightness percentage (0 when the read fails).
GLINT_API unsigned char getBrightness(hid_device* handle);

/// Reads and drops one report: the acknowledgement wait.
GLINT_API void readData(hid_device* handle);
/// Sleeps `ms` milliseconds.
GLINT_API void delay(unsigned ms);
/// Asks for the serial number and drops it, to open the conversation with a bar.
GLINT_API void start_comm(hid_device* handle);
/// Prints the bar's name, serial, stored brightness and colours on standard output.
GLINT_API void showInfo(hid_device* handle);
/// Clamps a brightness percentage to 1-100.
GLINT_API unsigned char makeBrightness(int brightness);
/// Colour text to a 24-byte colour block (`full_length`) or a 12-byte packed block; a 24-byte malloc'd buffer the caller frees.
GLINT_API unsigned char* makeColor(const char* color, bool full_length);
/// The first 48 digits of `data` as 8 space-separated groups of 6 (55 characters); malloc'd, the caller frees it.
GLINT_API char* makeHumanColor(const char* data);
/// Prints `string` on standard output, word-wrapped at 80 columns, each line indented by `tab` times three spaces.
GLINT_API void format_print(int tab, const char* string);
/// Prints the device library's banner.
GLINT_API void glint_lib_version(void);
/// Prints the command-line tool's version line.
GLINT_API void glint_version(void);
/// Prints the server's version line.
GLINT_API void glint_server_version(void);
/// Prints the display combiner library's version line.
GLINT_API void glint_client_version(void);

/// Reads the bar's slots into `numberLines` caller buffers of `lineSize` bytes as a simple-format sequence file
/// (all 76 slots, or with `blank` only the active ones and blank lines after them).
GLINT_API void download(hid_device* handle, char** fileData, int lineSize, int numberLines, bool blank);
/// Stores the looping slots of the sequence file lines `fileData` (ended by an empty line) in the bar, as bar
/// `id` of `totalDevices`; 0 on success, -1 for an unknown format. `warn` prints notices on standard error.
GLINT_API int upload(hid_device* handle, const char* const* fileData, bool blank, unsigned char id,
                     unsigned char totalDevices, bool warn);

/// Sleeps for the hold time code `holdTime` (one hex digit; anything else waits not at all).
GLINT_API void hold(const char* holdTime);
/// Fades the bar from its current colours to `userColor` in the frames and pauses of the fade code `fadeTime`.
GLINT_API void fade(hid_device* handle, const char* userColor, const char* fadeTime, unsigned char brightness);
/// Plays the sequence file `filename` on the bar as stream `id` of `totalDevices`; once playing it never returns.
GLINT_API void streamData(hid_device* handle, const char* filename, unsigned char brightness, unsigned char id,
                          unsigned char totalDevices);

}  // extern "C"
