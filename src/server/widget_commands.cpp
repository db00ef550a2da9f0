#include "widget_commands.h"

namespace glint::server {

bool widgetCommand(const std::string& word, std::stringstream&, Socket& so)
{
    if (word == "anims")
        writeReply(so, listReply(glint::Combiner::listAnimations()));
    else if (word == "wlist")
        writeReply(so, listReply(glint::Combiner::listCombiners()));
    else if (word[0] != 'w')
        return false;
    return true;
}

}  // namespace glint::server
