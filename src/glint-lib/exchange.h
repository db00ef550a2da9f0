// The three ways the device library talks to a bar: the acknowledged command, the query
// and the serial query. Shared by every command of the library, the sequence code included.
#pragma once

#include <glint/glint-lib.h>

#include <hidapi.h>

#include <array>
#include <cstddef>

namespace glint {

/// Bytes in every command and reply report.
constexpr std::size_t reportSize = 32;

/// One command or reply report: byte 0 the command code, bytes 1-31 its arguments or values.
using Report = std::array<unsigned char, reportSize>;

/// A zeroed report carrying `code` in byte 0.
Report makeReport(unsigned char code);

/// Writes `report` unchanged as one 32-byte buffer; false when hid_write fails.
bool send(hid_device* handle, const Report& report);

/// Drops the reports already waiting, sends `report` and waits for its acknowledgement (`readData`), which is
/// dropped. A failed write ends the exchange at once: nothing can answer it.
glint_outcome ack(hid_device* handle, const Report& report);

/// Sends `report` and reads the reply into it, pausing 1 ms after every read.
/// True when a reply arrived; otherwise `report` still holds the request.
bool query(hid_device* handle, Report& report);

/// Sends `report` again every 50 ms until a reply arrives in it or the wait bound passes.
/// True when a reply arrived; otherwise `report` still holds the request.
bool serialQuery(hid_device* handle, Report& report);

}  // namespace glint
