// The host-side meaning of a slot's hold and fade codes.
#pragma once

namespace glint {

/// Frames of a fade and the pause after each frame.
struct FadePace {
    unsigned frames;   ///< frames sent, the last one being the target colour
    unsigned pauseMs;  ///< pause after every frame, in milliseconds
};

/// The wait of the hold code `code` in milliseconds; 0 for code 0 and for any text that is no code.
unsigned holdMs(const char* code);
/// The frames and pause of the fade code `code`; 255 frames without pauses for any text that is no code.
FadePace fadePace(const char* code);

}  // namespace glint
