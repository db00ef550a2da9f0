#include "slot-reports.h"

#include "exchange.h"
#include "report_codes.h"

#include <algorithm>

namespace glint {
namespace {

constexpr std::size_t kPackedOffset = 2;
constexpr std::size_t kTimeOffset = 14;

}  // namespace

void writeSlot(hid_device* handle, uint8_t slot, const SlotContent& content) {
    Report report = makeReport(command::WriteSlot);
    report[1] = slot;
    std::copy(content.packed.begin(), content.packed.end(), report.begin() + kPackedOffset);
    report[kTimeOffset] = content.time;
    ack(handle, report);
}

SlotContent readSlot(hid_device* handle, uint8_t slot) {
    Report report = makeReport(command::ReadSlot);
    report[1] = slot;
    // A failed read leaves the request in the buffer, whose slot bytes are all zero.
    query(handle, report);
    SlotContent content;
    std::copy_n(report.begin() + kPackedOffset, content.packed.size(), content.packed.begin());
    content.time = report[kTimeOffset];
    return content;
}

}  // namespace glint
