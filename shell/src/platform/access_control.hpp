#pragma once

// Which page may call which command. A permission allows or denies commands;
// a capability grants permissions to the pages of some windows that come from
// some origins. A call passes when a capability covering the calling window
// and page grants a permission that allows the command, and no granted
// permission denies it.

#include "platform/window.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::platform {

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;    // command names
    std::vector<std::string> deny;
    std::vector<std::string> includes; // other permissions this one stands for
};

struct Capability {
    std::string identifier;
    // Local pages are the framework's own scheme; remote pages match one of
    // the address patterns ("http://localhost:47630/*").
    bool local = false;
    std::vector<std::string> remote_urls;
    std::vector<std::string> windows;  // labels, "*" matching any run of characters
    std::vector<std::string> permissions;
};

enum class Access {
    Allowed,
    Refused,  // no capability covers the page, or none grants the command
    Unknown,  // the page is covered, but no permission anywhere names the command
};

class AccessControl {
public:
    // Permissions and capabilities are fixed configuration: an unknown
    // permission, a duplicate identifier or a malformed pattern is a mistake in
    // the program, reported here.
    Status define(Permission permission);
    Status add_capability(Capability capability);

    Access check(std::string_view command, std::string_view window_label,
                 std::string_view page_url) const;

    const std::vector<Capability>& capabilities() const { return capabilities_; }

private:
    void collect(const std::string& permission, std::vector<const Permission*>& out,
                 int depth) const;
    std::map<std::string, Permission, std::less<>> permissions_;
    std::vector<Capability> capabilities_;
};

// "*" matches any run of characters (also none); everything else literally.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether `url` is an address that `pattern` ("scheme://host:port/path-glob")
// covers: scheme, host and port must be equal (no user information, no other
// port), and the path must match the glob.
bool url_matches(std::string_view pattern, std::string_view url);

// The origin of an http or https address as a page sees it in
// `location.origin` ("http://localhost:47630"; the scheme's default port is
// left out), or an empty string for any other address.
std::string url_origin(std::string_view url);

} // namespace whiskly::platform
