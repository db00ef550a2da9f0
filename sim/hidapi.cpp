// The hidapi entry points, answered by the simulated bars instead of the USB stack.
#include "registry.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

using glint::sim::registry;

namespace {

// Copies each byte as one wide character into a zeroed calloc buffer, whose extra element ends the
// string; hid_free_enumeration releases it with std::free.
wchar_t* wideCopy(const std::string& text) {
    auto* out = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    std::copy(text.begin(), text.end(), out);
    return out;
}

// Returns -1 when there is no room; otherwise the last slot is forced to L'\0', so maxlen 5 with
// "0A1B2C3D" yields "0A1B".
int copyString(const std::string& text, wchar_t* out, size_t maxlen) {
    if (!out || maxlen == 0) return -1;
    std::wcsncpy(out, std::wstring(text.begin(), text.end()).c_str(), maxlen);
    out[maxlen - 1] = L'\0';
    return 0;
}

// Every simulated bar carries the bar's ids; 0 matches any id, as in hidapi.
bool barIds(unsigned short vendor_id, unsigned short product_id) {
    return (vendor_id == 0 || vendor_id == GLINT_BAR_VENDOR_ID) && (product_id == 0 || product_id == GLINT_BAR_PRODUCT_ID);
}

constexpr hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};

}  // namespace

extern "C" {

// Creating the registry here reads the environment now; hid_exit leaves it, as the registry is
// never destroyed.
int hid_init(void) {
    registry();
    return 0;
}

int hid_exit(void) { return 0; }

// Builds hidapi's linked list, one calloc'd node per bar in enumeration order; `next` points at
// the slot the next node fills, so no tail walk is needed.
hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    if (!barIds(vendor_id, product_id)) return nullptr;
    hid_device_info* first = nullptr;
    hid_device_info** next = &first;
    for (const auto& bar : registry().enumerate()) {
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        glint::sim::describeBar(*info);
        info->path = strdup(bar.path.c_str());
        info->serial_number = wideCopy(bar.serial);
        info->manufacturer_string = wideCopy("");
        info->product_string = wideCopy(glint::sim::productName);
        *next = info;
        next = &info->next;
    }
    return first;
}

// The next pointer is read before the node is freed, then each string and the node go back to
// std::free, matching how hid_enumerate allocated them.
void hid_free_enumeration(hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

// A null serial opens the first plugged bar.
hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
    if (!barIds(vendor_id, product_id)) return nullptr;
    return registry().openSerial(serial_number);
}

hid_device* hid_open_path(const char* path) { return path ? registry().open(path) : nullptr; }

void hid_close(hid_device* dev) { registry().close(dev); }

int hid_write(hid_device* dev, const unsigned char* data, size_t length) { return registry().write(dev, data, length); }

// Any negative timeout becomes -1, which Registry::read treats as blocking without a deadline.
int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    return registry().read(dev, data, length, milliseconds < 0 ? -1 : milliseconds);
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) { return registry().read(dev, data, length, -1); }

int hid_set_nonblocking(hid_device* dev, int nonblock) { return registry().setNonblocking(dev, nonblock != 0); }

const wchar_t* hid_error(hid_device* dev) { return registry().error(dev); }

// An empty serial stands for an unknown handle, so these getters fail with -1 for it.
int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    const std::string serial = registry().serialOf(dev);
    return serial.empty() ? -1 : copyString(serial, string, maxlen);
}

int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return registry().serialOf(dev).empty() ? -1 : copyString("", string, maxlen);
}

int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return registry().serialOf(dev).empty() ? -1 : copyString(glint::sim::productName, string, maxlen);
}

hid_device_info* hid_get_device_info(hid_device* dev) { return registry().deviceInfo(dev); }

// The bar has no feature or indexed reports.
int hid_send_feature_report(hid_device*, const unsigned char*, size_t) { return -1; }
// Each of these fails with -1 for any handle.
int hid_get_feature_report(hid_device*, unsigned char*, size_t) { return -1; }
int hid_get_input_report(hid_device*, unsigned char*, size_t) { return -1; }
int hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) { return -1; }

const hid_api_version* hid_version(void) { return &version; }

const char* hid_version_str(void) { return HID_API_VERSION_STR; }

}  // extern "C"
