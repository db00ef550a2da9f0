// The attached bars as the glint tool sees them: found by USB ids, in byte order of their paths.
#pragma once

#include <hidapi.h>

#include <string>
#include <vector>

namespace glint::tool {

/// One attached bar; the handle is null when the bar could not be opened.
struct Bar {
    std::string path;            ///< HID path
    std::string serial;          ///< 8 upper-case hex digits, empty when not open
    hid_device* handle = nullptr;
};

/// The attached bars, opened; owns and closes their handles.
class Bars {
public:
    /// Enumerates and opens every attached bar, in byte order of the paths.
    Bars();
    ~Bars();
    Bars(const Bars&) = delete;
    Bars& operator=(const Bars&) = delete;

    /// Every attached bar, in list order.
    const std::vector<Bar>& all() const { return _bars; }
    /// The bars that `selector` names: the one with that serial number (8 hex digits), else the one at that
    /// index in list order, else every open bar whose stored name is exactly `selector`.
    std::vector<const Bar*> find(const std::string& selector) const;

private:
    std::vector<Bar> _bars;
};

}  // namespace glint::tool
