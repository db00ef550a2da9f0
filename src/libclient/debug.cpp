/*
 * Reads the DEBUG switch once and sends each thread's messages to its innermost DiagnosticsTo
 * stream, else std::cerr.
 */
#include "debug.h"

#include <glint/libclient.h>

#include <cstdlib>
#include <iostream>

namespace glint {

bool debugOn = std::getenv("DEBUG") != nullptr;

namespace {

thread_local std::ostream* messages = nullptr;

}  // namespace

std::ostream& diagnostics()
{
    return messages ? *messages : std::cerr;
}

DiagnosticsTo::DiagnosticsTo(std::ostream& out) : _previous(messages)
{
    messages = &out;
}

DiagnosticsTo::~DiagnosticsTo()
{
    messages = _previous;
}

}  // namespace glint
