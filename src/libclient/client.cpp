#include <glint/libclient.h>

#include <exception>

namespace glint {

Client::~Client() = default;

void Client::setFrame(const Frame& frame, FrameDone done) {
    // The group stored every colour of the frame before handing it over: a device after a failing one
    // must still get its colour, or what the group holds would no longer be what the device shows.
    std::exception_ptr first;
    for (const auto& [serial, color] : frame) {
        try {
            setColor(serial, color);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    done();
    if (first)
        std::rethrow_exception(first);
}

}  // namespace glint
