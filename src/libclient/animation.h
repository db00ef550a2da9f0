// The animation registry shared by the engine and the animations.
#pragma once

#include <glint/libclient.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace glint {

/// One tick of an animation: (widget, frame (always 0), frequency (0 for a single shot), parameter text).
using AnimationCallback = std::function<void(Combiner&, uint32_t, uint32_t, const std::string&)>;
/// Builds a callback from the animation's parameter text.
using AnimationMaker = std::function<AnimationCallback(const std::string&)>;
/// Animation name to (description, factory), in byte order of the names.
using AnimationRegistry = std::map<std::string, std::pair<std::string, AnimationMaker>>;

/// The registry, created on first use so that static registrations find it ready.
AnimationRegistry& animationFactory();
/// Returns `cb` unchanged: bound to a fixed callback it makes a factory that ignores its text.
AnimationCallback acSelf(AnimationCallback cb);

}  // namespace glint
