#include "widget_commands.h"

namespace glint::server {

bool widgetCommand(const std::string& word, std::stringstream&, Socket&)
{
    return word == "anims" || word == "wlist" || word[0] == 'w';
}

void stopWidgets()
{
}

}  // namespace glint::server
