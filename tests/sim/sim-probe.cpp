// Talks to every bar that hidapi lists, the way glint's programs do: sends each report given
// on the command line (hex digits, zero padded to 32 bytes) and prints one line per answer:
//   PATH SERIAL REPLY
// SERIAL is the enumerated serial number, REPLY the 64 hex digits read back, or "none" when
// no reply came within a second. Built against the installed hidapi: run it with the simulator
// preloaded to drive simulated bars.
#include <hidapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool parseReport(const std::string& hex, unsigned char (&report)[32]) {
    if (hex.size() % 2 != 0 || hex.size() > 64) return false;
    for (std::size_t i = 0; i < 32; ++i)
        report[i] = i * 2 < hex.size() ? static_cast<unsigned char>(std::stoul(hex.substr(i * 2, 2), nullptr, 16)) : 0;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> reports(argv + 1, argv + argc);
    if (hid_init() != 0) return 2;
    hid_device_info* list = hid_enumerate(GLINT_BAR_VENDOR_ID, GLINT_BAR_PRODUCT_ID);
    int status = 0;
    for (hid_device_info* info = list; info; info = info->next) {
        hid_device* dev = hid_open_path(info->path);
        if (!dev) {
            std::printf("%s cannot-open\n", info->path);
            status = 1;
            continue;
        }
        std::string serial;
        for (const wchar_t* c = info->serial_number; c && *c; ++c) serial += static_cast<char>(*c);
        for (const std::string& hex : reports) {
            unsigned char report[32];
            if (!parseReport(hex, report)) {
                std::fprintf(stderr, "bad report %s\n", hex.c_str());
                return 2;
            }
            hid_write(dev, report, sizeof report);
            std::printf("%s %s ", info->path, serial.c_str());
            if (hid_read_timeout(dev, report, sizeof report, 1000) == 32) {
                for (unsigned char byte : report) std::printf("%02x", byte);
                std::printf("\n");
            } else {
                std::printf("none\n");
            }
        }
        hid_close(dev);
    }
    hid_free_enumeration(list);
    hid_exit();
    return status;
}
