// Descriptors 0, 1 and 2 that the server was started without are opened on /dev/null before
// anything else runs. Otherwise the first descriptor opened later takes the number: the event
// loop's wake-up descriptor, made during static initialisation, became "standard input" and the
// standard-input feeder sent its bytes as commands; a socket taking 2 would receive the log.
//
// The entry sits in .preinit_array, which the dynamic loader runs before the initialisers of
// every shared library and of the program itself, so nothing can open a descriptor first. Only
// an executable may carry such an entry: this unit belongs to the server program alone.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

void openMissingStandardDescriptors(int, char**, char**)
{
    // Going up from 0, every lower number is open, so open() hands out exactly the missing one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
}

__attribute__((section(".preinit_array"), used)) void (*openStandardDescriptorsFirst)(int, char**, char**) =
    openMissingStandardDescriptors;

}  // namespace
