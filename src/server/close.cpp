#include "server.h"
#include "widget_commands.h"

#include <iostream>

namespace glint::server {

void close()
{
    if (debugOn)
        std::cerr << "Closing handles..." << std::endl;
    // Animation threads write to the bars; they must be gone before the handles are.
    destroyWidgets();
    for (auto& entry : handles)
        hid_close(entry.second.handle);
    handles.clear();
}

}  // namespace glint::server
