/*
 * Shortens an overlong word for error messages, keeping its head and its length.
 */
#include "echo.h"

namespace glint::server {

std::string echoed(std::string_view word)
{
    if (word.size() <= echoLimit)
        return std::string(word);
    return std::string(word.substr(0, echoLimit)) + "...(" + std::to_string(word.size()) + " bytes)";
}

}  // namespace glint::server
