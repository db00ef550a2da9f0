// The one way a fuzz target reports a broken property: a message and an abort, which libFuzzer
// and the replay driver both treat as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace glint::fuzz {

/// Aborts with `what` on the error stream when `holds` is false.
inline void require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

}  // namespace glint::fuzz
