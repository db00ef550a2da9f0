#include "server.h"

#include <iostream>

namespace glint::server {

void close()
{
    if (debugOn)
        std::cerr << "Closing handles..." << std::endl;
    // Animation threads write to the bars; they must be gone before the handles are.
    for (auto& entry : widgets)
        entry.second->stopAnimation();
    for (auto& entry : handles)
        hid_close(entry.second.handle);
    handles.clear();
}

}  // namespace glint::server
