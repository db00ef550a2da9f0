#include "exchange.h"

#include <glint/glint-lib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace glint {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto pollPause = std::chrono::milliseconds(1);
constexpr int serialResendMs = 50;

Clock::time_point replyDeadline()
{
    return Clock::now() + std::chrono::milliseconds(GLINT_REPLY_TIMEOUT_MS);
}

// Rounded up, so that a wait never ends before the deadline; 0 once it has passed.
int remainingMs(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// hidapi leaves the buffer untouched on a failed or timed-out read, so a query whose wait
// ends without a reply still holds its request: the zero values callers expect.
int readUntilReport(hid_device* handle, unsigned char* buffer, Clock::time_point deadline, bool pauseAfterReply)
{
    for (int ms = remainingMs(deadline); ms > 0; ms = remainingMs(deadline)) {
        const int got = hid_read_timeout(handle, buffer, reportSize, ms);
        if (got != 0 && !pauseAfterReply)
            return got;
        std::this_thread::sleep_for(pollPause);
        if (got != 0)
            return got;
    }
    return 0;
}

// A report waiting before the request is written cannot be its reply: it is the answer to an
// earlier exchange that gave up at the bound, a serial request sent again, or an
// acknowledgement skipped under DISABLE_READ. Taking it would shift every later reply.
void dropPending(hid_device* handle, Clock::time_point deadline)
{
    Report stale{};
    while (remainingMs(deadline) > 0 && hid_read_timeout(handle, stale.data(), stale.size(), 0) > 0) {
    }
}

bool awaitAck(hid_device* handle, Clock::time_point deadline)
{
    Report reply{};
    return readUntilReport(handle, reply.data(), deadline, false) > 0;
}

}  // namespace

Report makeReport(unsigned char code)
{
    Report report{};
    report[0] = code;
    return report;
}

bool send(hid_device* handle, const Report& report)
{
    return hid_write(handle, report.data(), report.size()) >= 0;
}

glint_outcome ack(hid_device* handle, const Report& report)
{
    const auto deadline = replyDeadline();
    dropPending(handle, deadline);
    if (!send(handle, report))
        return GLINT_WRITE_FAILED;
    return awaitAck(handle, deadline) ? GLINT_ANSWERED : GLINT_SILENT;
}

bool query(hid_device* handle, Report& report)
{
    const auto deadline = replyDeadline();
    dropPending(handle, deadline);
    send(handle, report);
    return readUntilReport(handle, report.data(), deadline, true) > 0;
}

bool serialQuery(hid_device* handle, Report& report)
{
    const auto deadline = replyDeadline();
    dropPending(handle, deadline);
    const Report request = report;
    for (int ms = remainingMs(deadline); ms > 0; ms = remainingMs(deadline)) {
        send(handle, request);
        // A reply that misses this wait stays queued and completes the next one.
        const int got = hid_read_timeout(handle, report.data(), report.size(), std::min(ms, serialResendMs));
        if (got != 0)
            return got > 0;
    }
    return false;
}

}  // namespace glint

extern "C" {

void readData(hid_device* handle)
{
    glint::awaitAck(handle, glint::replyDeadline());
}

void delay(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // extern "C"
