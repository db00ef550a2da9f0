// The host-side stream with its length and its waits made explicit: streamData plays for ever
// and really waits; a caller inside the project may play a file's first pass without waiting.
#pragma once

#include <hidapi.h>

namespace glint {

/// How long a stream plays and whether it spends its holds and pauses.
struct StreamPlan {
    unsigned passes = 0;  ///< looping passes played before returning; 0 plays for ever
    bool wait = true;     ///< false skips holds and the pauses of fades and meetings; every frame is still sent
};

/// streamData under `plan`: returns after the planned passes, with running_threads as this stream found it.
void streamPlanned(hid_device* handle, const char* filename, unsigned char brightness, unsigned char id,
                   unsigned char totalDevices, const StreamPlan& plan);

}  // namespace glint
