// Appends every report a simulated bar receives to a shared trace file.
#pragma once

#include "firmware.h"

#include <string>

namespace glint::sim {

/// A trace file open for appending; one line per report, each written whole.
class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    /// Appends to `file` from now on (empty: no trace). Reports a file that cannot be opened on stderr.
    void open(const std::string& file);
    /// Appends "SERIAL " and the 64 lower-case hex digits of `report`, then a line end, in one write.
    void write(const std::string& serial, const Report& report) const;

private:
    int _fd = -1;
};

}  // namespace glint::sim
