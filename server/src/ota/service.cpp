/*
 * Answers a shell's question about the newest entry with a status and, for an update, a signed
 * manifest, and serves single files by their hash. handle() wraps dispatch(), which picks
 * manifest() or asset() by path. The addresses in a manifest lead back to asset(), since both are
 * built on the same prefix. Nothing is remembered between requests: each manifest comes fresh from
 * storage, so a new entry counts from the next request on.
 */
#include "ota/service.hpp"

#include "api/reply.hpp"
#include "ota/rules.hpp"
#include "support/crypto.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace whiskly::server::ota {

namespace {

constexpr std::string_view manifest_path = "/ota/godot-manifest";
// Used both to route requests and to build the addresses in manifests, so the two cannot drift
// apart. It begins with a slash, so the origin put before it should not end in one.
constexpr std::string_view assets_prefix = "/ota/assets/";

// A header value longer than this is no value a shell sends.
constexpr size_t max_header_value = 200;

// Turns a reply of the API's kind into one of this service's. The replacing error handler keeps a
// message that is not UTF-8 from making dump() throw.
Reply json_reply(const api::Reply& reply) {
    Reply out;
    out.status = reply.status;
    out.content_type = "application/json; charset=utf-8";
    out.body = reply.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.headers.emplace_back("cache-control", "no-store");
    return out;
}

Reply error(std::string_view code, std::string_view message) {
    return json_reply(api::error_reply(code, message));
}

Reply not_found() { return error("NOT_FOUND", "There is no such file."); }

Reply method_not_allowed(std::string_view allowed) {
    Reply reply = error("BAD_REQUEST", "Use " + std::string(allowed) + ".");
    // Replaces the status that goes with the error code. HTTP requires a 405 to name the permitted
    // methods in "allow".
    reply.status = 405;
    reply.headers.emplace_back("allow", allowed);
    return reply;
}

// Printable ASCII only: the values go into queries as text, and text that
// isn't UTF-8 would make PostgreSQL refuse them.
bool printable(std::string_view value) {
    // An empty value passes, which the optional header in manifest() needs. Spaces pass too,
    // unlike in check_runtime_version().
    for (char c : value)
        if (c < ' ' || c > '~')
            return false;
    return true;
}

// A Host header that can stand in an address as it is.
bool usable_host(std::string_view host) {
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host) {
        // Colon and brackets allow a port and an IPv6 address, as in "[::1]:47700". A slash, "@"
        // or space is refused, so the value cannot bring a path or user part into the address.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '[' ||
                        c == ']';
        if (!ok)
            return false;
    }
    return true;
}

Reply status_only(std::string_view status) {
    Reply reply;
    reply.headers.emplace_back("x-ota-status", status);
    // Each answer depends on the shell's own headers: no cache may keep one
    // for another shell.
    reply.headers.emplace_back("cache-control", "no-store");
    return reply;
}

} // namespace

// Keeps a reference to `storage`, which must outlive the service.
Service::Service(storage::Storage& storage, Options options)
    : storage_(storage), options_(std::move(options)) {}

// An exception leaving a noexcept function ends the program, so everything is caught here. That
// holds for the log sink too: it must not throw, as it is called from inside the handlers.
Reply Service::handle(const Request& request) noexcept {
    try {
        return dispatch(request);
    } catch (const std::exception& e) {
        if (options_.log)
            options_.log(std::string("[ota] unexpected failure: ") + e.what());
    } catch (...) {
        if (options_.log)
            options_.log("[ota] unexpected failure");
    }
    // A bare 500 without a body, so this path builds no JSON that could fail again.
    Reply reply;
    reply.status = 500;
    return reply;
}

Reply Service::dispatch(const Request& request) {
    if (request.path == manifest_path) {
        if (request.method != "GET")
            return method_not_allowed("GET");
        return manifest(request);
    }
    if (request.path.starts_with(assets_prefix)) {
        // asset() is not told the method, so the reply to a HEAD carries the body as well; leaving
        // it out is up to whoever writes the reply.
        if (request.method != "GET" && request.method != "HEAD")
            return method_not_allowed("GET, HEAD");
        return asset(request.path.substr(assets_prefix.size()));
    }
    return not_found();
}

// The details go to the log alone; the client gets a general message that shows nothing of the
// storage or key error.
Reply Service::failed(std::string_view what, const std::string& message) {
    if (options_.log)
        options_.log("[ota] " + std::string(what) + " failed: " + message);
    return error("INTERNAL", "Something went wrong on the server.");
}

// The configured origin wins, then the host the client itself used, then the service's own origin
// when the Host header is missing or unusable.
std::string Service::asset_base(const Request& request) const {
    if (options_.public_url)
        return *options_.public_url;
    const std::string_view host = request.header("host");
    if (usable_host(host))
        return "http://" + std::string(host);
    return std::string(request.own_origin);
}

Reply Service::manifest(const Request& request) {
    if (!options_.key)
        return error("NOT_FOUND", "This service publishes no web-bundle updates.");

    struct Wanted {
        std::string_view name;
        bool required;
        std::string_view value;
    };
    // The values are picked out by position below, so a new header belongs at the end, or the
    // indexes must change with it.
    Wanted headers[] = {
        {"x-ota-app-slug", true, {}},        {"x-ota-platform", true, {}},
        {"x-ota-runtime-version", true, {}}, {"x-ota-channel", true, {}},
        {"x-ota-installation-id", true, {}}, {"x-ota-current-id", false, {}},
    };
    for (auto& wanted : headers) {
        wanted.value = request.header(wanted.name);
        const std::string name(wanted.name);
        if (wanted.value.empty() && wanted.required)
            return error("BAD_REQUEST", "The request has no " + name + " header.");
        // Applies to the optional header as well once it is sent. A value of 200 characters
        // passes, one of 201 does not.
        if (wanted.value.size() > max_header_value || !printable(wanted.value))
            return error("BAD_REQUEST", "The " + name + " header is not valid.");
    }
    const std::string_view slug = headers[0].value, platform = headers[1].value,
                           runtime_version = headers[2].value, channel = headers[3].value,
                           current_id = headers[5].value;

    // Two layers: the outer result is false when storage failed, the inner optional is empty when
    // nothing was published for this combination.
    auto newest = storage_.newest_ota(slug, platform, runtime_version, channel);
    if (!newest)
        return failed("finding the newest web bundle", newest.error());
    // An entry of a kind this code does not know leaves shells as they are instead of failing
    // their request.
    if (!*newest || (*newest)->kind == storage::OtaKind::Unknown)
        return status_only("no-update");
    // Refers into `newest`, which therefore has to live until the reply is built.
    const storage::OtaEntry& entry = **newest;
    // Decided before the shell's current id is looked at. Only the newest entry counts: a bundle
    // published after a rollback ends the rollback.
    if (entry.kind == storage::OtaKind::Rollback)
        return status_only("rollback");
    // A test for equality, not for order: a shell that names any other id, or none, is offered
    // this entry.
    if (!current_id.empty() && current_id == entry.id)
        return status_only("no-update");

    const std::string base = asset_base(request) + std::string(assets_prefix);
    nlohmann::ordered_json assets = nlohmann::ordered_json::array();
    for (const auto& file : entry.files)
        assets.push_back({{"key", file.key}, {"hash", file.hash}, {"url", base + file.hash}});
    // An ordered_json writes its fields in the order they are set here, where the plain json type
    // would sort them by name.
    nlohmann::ordered_json manifest;
    manifest["id"] = entry.id;
    manifest["createdAt"] = entry.created_at;
    manifest["runtimeVersion"] = entry.runtime_version;
    manifest["assets"] = std::move(assets);
    manifest["extra"] = {{"otaNumber", entry.number}};

    // Starts from the common reply, so the status header and "no-store" are already in place.
    Reply reply = status_only("update");
    reply.content_type = "application/json; charset=utf-8";
    reply.body = manifest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The signature covers the body exactly as it is sent; nothing may
    // change a byte of it after this.
    auto signature = options_.key->sign(reply.body);
    if (!signature)
        return failed("signing a manifest", signature.error());
    // The signature is raw bytes, which a header cannot carry as they are, hence the base64.
    reply.headers.emplace_back("x-ota-signature", "sig=\"" + crypto::base64(*signature) + "\"");
    return reply;
}

Reply Service::asset(std::string_view hash) {
    // Text that is no hash ends here and causes no query. It also means the etag below is built
    // from base64url characters alone, so nothing in it can break the quotes.
    if (!valid_content_hash(hash))
        return not_found();
    auto bytes = storage_.ota_content(hash);
    if (!bytes)
        return failed("reading a web-bundle file", bytes.error());
    // No such content is a plain 404, while a storage failure above is logged and answered as an
    // internal error.
    if (!*bytes)
        return not_found();
    Reply reply;
    reply.content_type = "application/octet-stream";
    // The address names the content, so it never changes.
    reply.headers.emplace_back("cache-control", "public, max-age=31536000, immutable");
    reply.headers.emplace_back("etag", "\"" + std::string(hash) + "\"");
    // One star opens the result, the other the optional. Moving avoids a second copy of a file
    // that may have up to 96 MiB.
    reply.body = std::move(**bytes);
    return reply;
}

} // namespace whiskly::server::ota
