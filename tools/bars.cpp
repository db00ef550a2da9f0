/*
 * Builds the list of attached bars once and resolves selectors against it. The constructor
 * enumerates HID devices with the bar's vendor and product ids, keeps each distinct path in byte
 * order, opens each one and reads its serial; the destructor closes every handle that opened. find
 * tries the selector as a serial, then as a decimal index, then as a stored name. Only the name
 * step exchanges with the bars. The pointers it returns point into the list, so they are valid
 * only while the Bars object lives.
 */
#include "bars.h"

#include <glint/glint-lib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace glint::tool {
namespace {

bool isSerialText(const std::string& text) {
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool isIndexText(const std::string& text) {
    // At most five digits keeps std::stoul far below any overflow, and an 8-digit serial that
    // matched nothing never reaches the index step.
    return !text.empty() && text.size() < 6 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

Bars::Bars() {
    hid_device_info* found = hid_enumerate(GLINT_BAR_VENDOR_ID, GLINT_BAR_PRODUCT_ID);
    for (hid_device_info* info = found; info; info = info->next) {
        if (info->path)
            _bars.push_back(Bar{info->path, {}, nullptr});
    }
    hid_free_enumeration(found);
    // std::unique drops only adjacent duplicates, so sorting first is what lets a path that is
    // enumerated twice appear at a single index.
    std::sort(_bars.begin(), _bars.end(), [](const Bar& a, const Bar& b) { return a.path < b.path; });
    _bars.erase(std::unique(_bars.begin(), _bars.end(), [](const Bar& a, const Bar& b) { return a.path == b.path; }),
                _bars.end());
    for (Bar& bar : _bars) {
        bar.handle = hid_open_path(bar.path.c_str());
        if (!bar.handle)
            continue;
        // An unopened bar keeps an empty serial, so no serial selector can match it.
        char* serial = getSerial(bar.handle);
        bar.serial = serial ? serial : "";
        std::free(serial);
    }
}

Bars::~Bars() {
    for (Bar& bar : _bars) {
        if (bar.handle)
            hid_close(bar.handle);
    }
}

std::vector<const Bar*> Bars::find(const std::string& selector) const {
    if (isSerialText(selector)) {
        // The selector is upper-cased before comparing, so "abcd1234" is looked up as "ABCD1234".
        const std::string serial = upper(selector);
        for (const Bar& bar : _bars) {
            if (bar.serial == serial)
                return {&bar};
        }
    }
    // An index counts unopened bars too, so it matches the position that list prints.
    if (isIndexText(selector)) {
        const auto index = static_cast<size_t>(std::stoul(selector));
        if (index < _bars.size())
            return {&_bars[index]};
    }
    // Names cost an exchange with every bar, so they are asked only when nothing else matched.
    std::vector<const Bar*> named;
    for (const Bar& bar : _bars) {
        if (!bar.handle)
            continue;
        char* name = getName(bar.handle);
        if (name && selector == name)
            named.push_back(&bar);
        std::free(name);
    }
    return named;
}

}  // namespace glint::tool
