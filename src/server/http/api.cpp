/*
 * Routes the HTTP requests of the web interface: the page, JSON listings of bars and widgets, one
 * command line, and reading or setting one bar. Every route answers through the `respond`
 * callback, either at once or from the command handler's completion, so the parts of the request a
 * response needs are copied into a Reply. Changing methods are refused first when the settings
 * make HTTP read-only or the request comes from a foreign page. A bar's new colours go through the
 * command handler as a "color" line, so HTTP and the command port share one path to the bars.
 */
#include "api.h"

#include "page.h"
#include "replies.h"
#include "state_json.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace glint::server::http {

namespace bh = boost::beast::http;
using json = nlohmann::ordered_json;

namespace {

// Paths of one bar: the rest of the path after this prefix, up to its end, is the serial.
const std::string barsPrefix = "/api/bars/";

/// What a response keeps of its request once the request is gone.
struct Reply {
    unsigned version;
    bool keepAlive;
};

// Every response is marked no-store so that browsers always show the current state, and
// prepare_payload sets the length from the body.
Response respondWith(bh::status status, const Reply& to, const char* type, std::string body)
{
    Response r{status, to.version};
    r.set(bh::field::content_type, type);
    r.set(bh::field::cache_control, "no-store");
    r.keep_alive(to.keepAlive);
    r.body() = std::move(body);
    r.prepare_payload();
    return r;
}

Response jsonResponse(const Reply& to, const json& body, bh::status status = bh::status::ok)
{
    return respondWith(status, to, "application/json", toText(body));
}

// Error bodies are JSON of the form {"error": text}.
Response error(const Reply& to, bh::status status, const std::string& text)
{
    return errorResponse(status, text, to.version, to.keepAlive);
}

// A 405 carries an Allow header listing the methods the path does take.
Response notAllowed(const Reply& to, const char* allow)
{
    Response r = error(to, bh::status::method_not_allowed, "method not allowed");
    r.set(bh::field::allow, allow);
    return r;
}

// Requests without a type are taken as the route expects them, so that plain tools need no headers.
bool typeIs(const Request& request, std::initializer_list<std::string_view> accepted)
{
    const auto type = request[bh::field::content_type];
    if (type.empty())
        return true;
    // The check is a case-insensitive prefix, so "text/plain; charset=utf-8" and "TEXT/PLAIN" both
    // match "text/plain".
    const std::string_view given(type.data(), type.size());
    return std::any_of(accepted.begin(), accepted.end(),
                       [&](std::string_view a) { return boost::algorithm::istarts_with(given, a); });
}

// The reply text as its lines; the empty line that closes a listing is kept as "".
json replyLines(const std::string& reply)
{
    json lines = json::array();
    // For "a\nb\n\n": at 0 the end is 1, giving "a"; at 2 the end is 3, giving "b"; at 4 the end
    // is 4, giving ""; at 5 the loop stops, so the result is ["a","b",""]. A last piece without a
    // line feed is kept, because npos is clamped to the size.
    for (std::size_t at = 0; at < reply.size();) {
        const std::size_t end = std::min(reply.find('\n', at), reply.size());
        lines.push_back(reply.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

json commandOutcome(const CommandResult& result)
{
    std::string text = faults(result);
    // An empty fault text means success and returns the reply lines; otherwise only the faults are
    // shown, without their final line feed.
    if (text.empty())
        return {{"ok", true}, {"reply", replyLines(result.reply)}};
    if (text.back() == '\n')
        text.pop_back();
    return {{"ok", false}, {"error", std::move(text)}};
}

// One command line; the line feed that may close it is no part of it.
std::optional<std::string_view> commandLine(std::string_view body)
{
    // One trailing LF is removed, then one CR: "devices\r\n" gives "devices". "a\n\n" still holds
    // a line feed after that, so it is refused like "a\nb".
    if (!body.empty() && body.back() == '\n')
        body.remove_suffix(1);
    if (!body.empty() && body.back() == '\r')
        body.remove_suffix(1);
    if (body.find('\n') != std::string_view::npos)
        return std::nullopt;
    return body;
}

void runCommand(HttpContext& c, const Request& request, const Reply& to, const Respond& respond)
{
    // The type is checked before the body's shape, so a wrong type gets 415 even when the body is
    // also bad.
    if (!typeIs(request, {"text/plain"}))
        return respond(error(to, bh::status::unsupported_media_type, "text/plain expected"));
    const auto line = commandLine(request.body());
    if (!line)
        return respond(error(to, bh::status::bad_request, "one command line expected"));
    // The handler may answer later, so the lambda holds copies of `to` and `respond` and nothing
    // of the request.
    c.handler.handle(*line, [to, respond](CommandResult result) { respond(jsonResponse(to, commandOutcome(result))); });
}

// The position of `serial` in the group (upper and lower case alike), with the group's spelling.
std::optional<std::pair<std::size_t, std::string>> findPosition(const glint::Group& group, std::string_view serial)
{
    // This is a linear scan of the current order, and the first case-insensitive match gives both
    // the position and the serial.
    const std::vector<std::string> serials = group.deviceList();
    for (std::size_t p = 0; p < serials.size(); ++p)
        if (boost::algorithm::iequals(serials[p], serial))
            return std::make_pair(p, serials[p]);
    return std::nullopt;
}

bool isColour(const json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    // Exactly six hex digits with no leading '#'. The cast keeps a negative char out of
    // std::isxdigit.
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char ch) {
               return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
           });
}

// The 48 hex digits of the eight LEDs the body asks for; empty when it asks for nothing sound.
std::string requestedLeds(const json& body)
{
    // Exactly one of "color" and "leds" must be present; a body with both or neither gives "".
    if (body.contains("color") == body.contains("leds"))
        return {};
    if (body.contains("color")) {
        const json& colour = body["color"];
        if (!isColour(colour))
            return {};
        std::string digits;
        // One colour is repeated for all eight LEDs: "ff0000" becomes 48 digits.
        for (int led = 0; led < 8; ++led)
            digits += colour.get<std::string>();
        return digits;
    }
    const json& leds = body["leds"];
    // "leds" must be an array of exactly eight valid colours, joined in order.
    if (!leds.is_array() || leds.size() != 8 || !std::all_of(leds.begin(), leds.end(), isColour))
        return {};
    std::string digits;
    for (const json& colour : leds)
        digits += colour.get<std::string>();
    return digits;
}

// A brightness the bar has never been told reads as 0 with black LEDs: it stands for full brightness.
std::optional<unsigned> requestedBrightness(const json& body, const Shown& shown)
{
    if (!body.contains("brightness")) {
        // A bar whose brightness is absent from the body keeps its current brightness. The
        // exception is a bar showing 0 with all 48 digits zero, which gets 255.
        const bool unknown = shown.color.brightness == 0 && shown.color.toString() == std::string(48, '0');
        return unknown ? 255u : shown.color.brightness;
    }
    const json& value = body["brightness"];
    // Only integers from 0 to 255 pass: -1, 256, 1.5 and "200" all give nullopt.
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 255)
        return std::nullopt;
    return value.get<unsigned>();
}

// The bar takes the colours through the "color" command, as a line on the command port would give them.
void putBar(HttpContext& c, const Request& request, std::string_view serial, const Reply& to,
            const Respond& respond)
{
    // The checks run in this order: an unknown serial gets 404 before the type or body is looked
    // at, then 415, then each 400.
    const auto found = findPosition(c.group, serial);
    if (!found)
        return respond(error(to, bh::status::not_found, "no bar " + std::string(serial)));
    if (!typeIs(request, {"application/json", "text/plain"}))
        return respond(error(to, bh::status::unsupported_media_type, "application/json expected"));
    // Parsing without exceptions turns malformed JSON into a discarded value, which is not an
    // object and so gets 400.
    const json body = json::parse(request.body(), nullptr, false);
    if (!body.is_object())
        return respond(error(to, bh::status::bad_request, "a JSON object expected"));
    const std::string leds = requestedLeds(body);
    if (leds.empty())
        return respond(error(to, bh::status::bad_request,
                             "\"color\": \"rrggbb\" or \"leds\": eight \"rrggbb\" expected"));
    const auto brightness = requestedBrightness(body, c.client.shown(found->second));
    if (!brightness)
        return respond(error(to, bh::status::bad_request, "\"brightness\" must be a whole number from 0 to 255"));
    // For example, "color " followed by 48 digits, " 255 ", and the serial in the group's own
    // spelling, so the command finds the bar by its serial.
    const std::string line = "color " + leds + ' ' + std::to_string(*brightness) + ' ' + found->second;
    // The context is captured by reference and must outlive the handler's answer. The serial is
    // looked up again once the command has finished, so the response gives its position then, and
    // a bar gone from the group by then gets 404.
    c.handler.handle(line, [&c, to, respond, serial = found->second](CommandResult result) {
        // Any fault the command reports becomes a 500 error carrying the fault text.
        if (std::string text = faults(result); !text.empty())
            return respond(error(to, bh::status::internal_server_error, text));
        const auto now = findPosition(c.group, serial);
        if (!now)
            return respond(error(to, bh::status::not_found, "no bar " + serial));
        respond(jsonResponse(to, barJson(now->first, serial, c.client.shown(serial))));
    });
}

void getBar(HttpContext& c, std::string_view serial, const Reply& to, const Respond& respond)
{
    const auto found = findPosition(c.group, serial);
    if (!found)
        return respond(error(to, bh::status::not_found, "no bar " + std::string(serial)));
    respond(jsonResponse(to, barJson(found->first, found->second, c.client.shown(found->second))));
}

bool changes(bh::verb method)
{
    // These are the methods that change state; GET and any method not listed here pass the
    // read-only and origin checks.
    return method == bh::verb::post || method == bh::verb::put || method == bh::verb::delete_ ||
           method == bh::verb::patch;
}

}  // namespace

Response errorResponse(bh::status status, const std::string& text, unsigned version, bool keepAlive)
{
    // Builds the JSON error response from the version and keep-alive alone, for callers that hold
    // no Reply.
    return jsonResponse({version, keepAlive}, {{"error", text}}, status);
}

// A page of any other site that a browser on the network has open may send this server a plain POST or open
// a WebSocket to it; the browser names that page in Origin (tools such as curl send none).
bool foreignOrigin(const Request& request)
{
    const auto origin = request.find(bh::field::origin);
    // A request without Origin is not foreign.
    if (origin == request.end())
        return false;
    const std::string_view scheme = "http://";
    std::string_view site(origin->value().data(), origin->value().size());
    if (!boost::algorithm::istarts_with(site, scheme))
        return true;
    site.remove_prefix(scheme.size());
    const auto host = request[bh::field::host];
    return !boost::algorithm::iequals(site, std::string_view(host.data(), host.size()));
}

std::string_view pathOf(const Request& request)
{
    const std::string_view target(request.target().data(), request.target().size());
    // The query is dropped and nothing is percent-decoded: "/api/bars?x=1" becomes "/api/bars".
    return target.substr(0, target.find('?'));
}

void serveRequest(HttpContext& c, const Request& request, const Respond& respond)
{
    // Version and keep-alive are copied now, because a command answers after this call returns.
    const Reply to{request.version(), request.keep_alive()};
    const bh::verb method = request.method();
    const std::string_view path = pathOf(request);
    const bool get = method == bh::verb::get;
    // Both refusals come before routing, so a changing request to an unknown path also gets 403,
    // not 404.
    if (changes(method) && c.settings.httpReadOnly)
        return respond(error(to, bh::status::forbidden, "read-only"));
    if (changes(method) && foreignOrigin(request))
        return respond(error(to, bh::status::forbidden, "cross-origin request refused"));

    if (path == "/") {
        if (!get)
            return respond(notAllowed(to, "GET"));
        return respond(respondWith(bh::status::ok, to, "text/html; charset=utf-8", std::string(indexPage)));
    }
    if (path == "/api/bars") {
        if (!get)
            return respond(notAllowed(to, "GET"));
        return respond(jsonResponse(to, barsJson(c.group, c.client)));
    }
    if (path == "/api/widgets") {
        if (!get)
            return respond(notAllowed(to, "GET"));
        return respond(jsonResponse(to, widgetsJson(c.widgets)));
    }
    if (path == "/api/command") {
        if (method != bh::verb::post)
            return respond(notAllowed(to, "POST"));
        return runCommand(c, request, to, respond);
    }
    // "/api/bars/ABC" gives the serial "ABC". "/api/bars/" fails the length test and
    // "/api/bars/a/b" fails the slash test; both fall through to 404.
    if (path.size() > barsPrefix.size() && path.substr(0, barsPrefix.size()) == barsPrefix &&
        path.find('/', barsPrefix.size()) == std::string_view::npos) {
        const std::string_view serial = path.substr(barsPrefix.size());
        if (method == bh::verb::put)
            return putBar(c, request, serial, to, respond);
        if (get)
            return getBar(c, serial, to, respond);
        return respond(notAllowed(to, "GET, PUT"));
    }
    // A plain request to this path without an upgrade gets 426.
    if (path == "/ws")
        return respond(error(to, bh::status::upgrade_required, "a WebSocket upgrade expected"));
    // Every other path gets 404, whatever its method.
    respond(error(to, bh::status::not_found, "not found"));
}

}  // namespace glint::server::http
