// The live page, built into the server from its HTML source.
#pragma once

#include <string_view>

namespace glint::server::http {

/// The whole page (UTF-8 HTML with its styles and scripts inline), served at "/".
extern const std::string_view indexPage;

}  // namespace glint::server::http
