/// Marks what the shared libraries export: they are built with hidden symbols, and only
/// the classes and functions of the public headers carry GLINT_API.
#pragma once

/// Default visibility: on a class it exports every member, later ones included.
#define GLINT_API __attribute__((visibility("default")))
