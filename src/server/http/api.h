// The routes of the HTTP port that answer with one response: the page and the JSON API.
#pragma once

#include "http_context.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace glint::server::http {

/// One HTTP request, body included.
using Request = boost::beast::http::request<boost::beast::http::string_body>;
/// One HTTP response, body included.
using Response = boost::beast::http::response<boost::beast::http::string_body>;
/// Takes the response to a request; called exactly once, on the loop thread.
using Respond = std::function<void(Response)>;

/// Answers `request` (the page, /api/bars, /api/widgets, /api/command, /api/bars/SERIAL, or a JSON error)
/// through `respond`: at once, or from a later turn of the loop when a command waits for bar exchanges.
/// The request is read before this returns and not kept.
void serveRequest(HttpContext& context, const Request& request, const Respond& respond);

/// True when `request` carries an Origin header naming another site than its Host (a page of some other site
/// open in a browser); a request without Origin is not foreign.
bool foreignOrigin(const Request& request);

/// The path of `request`'s target, without its query; a view into the request.
std::string_view pathOf(const Request& request);

/// A response of `status` whose body is {"error": text}, for HTTP `version`.
Response errorResponse(boost::beast::http::status status, const std::string& text, unsigned version,
                       bool keepAlive);

}  // namespace glint::server::http
