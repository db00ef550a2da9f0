#include <glint/glint-lib.h>

#include <cstdlib>

extern "C" {

// Dynamic initialisation of the library runs when it is loaded, before the program's main
// and before any thread exists, so the flag is only ever read afterwards.
bool DISABLE_READ = std::getenv("DISABLE_READ") != nullptr;

std::atomic<uint8_t> running_threads{0};

extern const unsigned GLINT_REPLY_TIMEOUT_MS = 1000;

}  // extern "C"
