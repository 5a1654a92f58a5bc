#pragma once

// The page-bridge object the pages of the app's own origin get at document
// start, in the top frame only: `window.__WHISKLY_BRIDGE__` with `invoke`,
// `listen` and the window's `label`. Calls travel as script messages that carry the document's secret
// token; a message without it (a sub-frame posting on its own, a page of
// another origin, which never gets the object, or a document that has since
// been replaced) is refused before any command runs.

#include <string>
#include <string_view>
#include <vector>

namespace whiskly::platform {

// The name of the script-message channel the bridge posts on.
inline constexpr std::string_view bridge_channel = "whiskly";

// A fresh unguessable token.
std::string new_bridge_token();

// The script that installs the bridge object, bound to `token` and carrying
// the window's `label`, on pages whose `location.origin` is exactly `origin`
// ("http://localhost:47630"); anywhere else it defines nothing.
std::string page_bridge_script(const std::string& token, const std::string& origin,
                               const std::string& label);

// The tokens of one window. Every document gets its own: the script the
// window injects is rebuilt with a fresh token whenever a navigation may be
// about to create a document, and once a new document has replaced the old
// one, only the tokens made since the previous replacement are accepted. The
// old document's token is then worthless, and so is any token it may have
// leaked.
//
// The platform delivers a document's messages after the news that it
// replaced the previous one, and a rebuilt script reaches the page before
// the navigation that follows it proceeds; so the new document's token is
// always among the accepted ones, whichever of the fresh tokens it got.
class BridgeTokens {
public:
    BridgeTokens();

    // The token the next document's script carries.
    const std::string& next() const { return issued_.back(); }
    // A navigation may start (or a document was just replaced): makes a new
    // `next`, which the caller bakes into the window's script.
    void renew();
    // A new document replaced the previous one.
    void replaced();
    bool accepts(std::string_view token) const;

private:
    std::vector<std::string> accepted_; // the current document's possible tokens
    std::vector<std::string> issued_;   // made since the last replacement, oldest first
};

} // namespace whiskly::platform
