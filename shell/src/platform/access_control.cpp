/*
 * Decides whether a command may run for a page, from the window's label and the page's address.
 * Permissions are defined first, then capabilities that grant them by name, because adding a
 * capability fails on a name not yet defined. A check gathers the permissions of the capabilities
 * that cover both window and address, and a deny among them outweighs an allow. Addresses are
 * compared through one parser that normalises them, so patterns and pages follow the same rules.
 */
#include "platform/access_control.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace whiskly::platform {

// A "*" stands for any run of characters, the empty run and "/" included; other characters match
// only themselves. For "a*c" and "abcc" the star first takes "b", the "c" after it matches too
// early, and the retry lets the star take "bc", so the text matches.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtracking point per star.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so a star in the pattern is a wildcard even where
        // the text has a star too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the latest star take one more character and tries again behind it. Earlier
            // stars need no retry, since the latest one can absorb whatever they would. `resume`
            // only grows, so the loop ends.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up; stars left in the pattern match the empty run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

// An address in comparable form: scheme and host in lower case, the port filled in for http and
// https, and a path that starts with "/" and still carries the query and fragment.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};

// The lambda takes `unsigned char` because `tolower` is undefined for negative values other than
// EOF.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return std::nullopt;
    ParsedUrl parsed;
    parsed.scheme = lower(url.substr(0, scheme_end));
    auto rest = url.substr(scheme_end + 3);
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    if (authority.find('@') != std::string_view::npos || authority.empty())
        return std::nullopt; // user information never belongs to the app's own pages
    auto colon = authority.rfind(':');
    // A bracketed IPv6 address has colons of its own, so an authority containing "]" is kept whole
    // as the host.
    if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        parsed.host = lower(authority.substr(0, colon));
        parsed.port = std::string(authority.substr(colon + 1));
        if (parsed.port.empty() || !std::ranges::all_of(parsed.port, ::isdigit))
            return std::nullopt;
    } else {
        parsed.host = lower(authority);
    }
    if (parsed.port.empty())
        parsed.port = parsed.scheme == "https" ? "443" : parsed.scheme == "http" ? "80" : "";
    parsed.path = authority_end == std::string_view::npos ? "/" : std::string(rest.substr(authority_end));
    if (parsed.path.empty() || parsed.path[0] != '/')
        parsed.path.insert(parsed.path.begin(), '/');
    return parsed;
}

} // namespace

// Only the path part is a glob: a star in the pattern's scheme or host is compared literally. As
// the query belongs to the path, a pattern ending in "/a" does not match "/a?b", while one ending
// in "/a*" does.
bool url_matches(std::string_view pattern, std::string_view url) {
    auto want = parse_url(pattern);
    auto have = parse_url(url);
    if (!want || !have)
        return false;
    return want->scheme == have->scheme && want->host == have->host && want->port == have->port &&
           glob_match(want->path, have->path);
}

std::string url_origin(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        return {};
    bool default_port = parsed->port == (parsed->scheme == "https" ? "443" : "80");
    return parsed->scheme + "://" + parsed->host + (default_port ? "" : ":" + parsed->port);
}

Status AccessControl::define(Permission permission) {
    if (permissions_.contains(permission.identifier))
        return std::unexpected("permission `" + permission.identifier + "` is defined twice");
    // The key is copied before the permission is moved into the map, since the move may empty
    // `identifier`.
    auto name = permission.identifier;
    permissions_.emplace(std::move(name), std::move(permission));
    return {};
}

// All tests run before the capability is stored, so a failure leaves the list as it was. Address
// patterns are parsed here because `url_matches` would otherwise just answer false for a malformed
// one.
Status AccessControl::add_capability(Capability capability) {
    for (const auto& existing : capabilities_)
        if (existing.identifier == capability.identifier)
            return std::unexpected("capability `" + capability.identifier + "` is added twice");
    for (const auto& permission : capability.permissions)
        if (!permissions_.contains(permission))
            return std::unexpected("capability `" + capability.identifier +
                                   "` grants the unknown permission `" + permission + "`");
    for (const auto& url : capability.remote_urls)
        if (!parse_url(url))
            return std::unexpected("capability `" + capability.identifier +
                                   "` has the malformed address pattern `" + url + "`");
    capabilities_.push_back(std::move(capability));
    return {};
}

void AccessControl::collect(const std::string& name, std::vector<const Permission*>& out,
                            int depth) const {
    auto found = permissions_.find(name);
    // The depth limit ends the recursion when permissions include each other in a circle; depths 0
    // to 8 are followed. A permission reached twice is listed twice, which changes nothing, as the
    // caller only asks whether any entry names the command.
    if (found == permissions_.end() || depth > 8)
        return;
    out.push_back(&found->second);
    for (const auto& included : found->second.includes)
        collect(included, out, depth + 1);
}

// The pointers gathered in `granted` refer into `permissions_`, so the map must not change while a
// check runs.
Access AccessControl::check(std::string_view command, std::string_view window_label,
                            std::string_view page_url) const {
    std::vector<const Permission*> granted;
    bool covered = false;
    for (const auto& capability : capabilities_) {
        bool window = std::ranges::any_of(capability.windows, [&](const auto& pattern) {
            return glob_match(pattern, window_label);
        });
        // The shell only shows remote pages; local ones are the framework's own
        // scheme, which no page of this application is served from.
        bool origin = std::ranges::any_of(capability.remote_urls, [&](const auto& pattern) {
            return url_matches(pattern, page_url);
        });
        // Both must match within the same capability. One with an empty window or address list
        // covers nothing, as `any_of` over an empty list is false.
        if (!window || !origin)
            continue;
        covered = true;
        for (const auto& permission : capability.permissions)
            collect(permission, granted, 0);
    }
    // Comes before the lookup of known commands, so an uncovered page gets the same answer for
    // existing and made-up commands.
    if (!covered)
        return Access::Refused;

    auto names = [&](const std::vector<std::string>& list) {
        return std::ranges::find(list, command) != list.end();
    };
    bool allowed = std::ranges::any_of(granted, [&](auto* p) { return names(p->allow); });
    // Looks at the permissions of all covering capabilities together, so a deny granted by one
    // also blocks a command that another allows.
    bool denied = std::ranges::any_of(granted, [&](auto* p) { return names(p->deny); });
    if (allowed && !denied)
        return Access::Allowed;
    // Searches all defined permissions, granted or not, to tell a command this page may not use
    // from one that no permission mentions.
    bool known = std::ranges::any_of(permissions_, [&](const auto& entry) {
        return names(entry.second.allow) || names(entry.second.deny);
    });
    return known ? Access::Refused : Access::Unknown;
}

} // namespace whiskly::platform
