#include "platform/page_bridge.hpp"

#include "support/crypto.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <random>

namespace whiskly::platform {

std::string new_bridge_token() {
    std::array<unsigned char, 24> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) {
        std::random_device fallback;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(fallback());
    }
    return support::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// Tokens made for documents that never came (navigations that were given up,
// sub-frames navigating) are forgotten beyond this many.
constexpr size_t kept_tokens = 16;

// The bridge keeps its token and the channel in a closure the page cannot
// reach. It runs before any script of the page and takes everything it uses
// then, so a page that later replaces JSON.stringify, a prototype's method,
// Reflect or Promise neither sees the token nor changes what the bridge
// sends. The token never sits in an object that page code is handed (a
// toJSON on Object.prototype would be called with it): the message is joined
// as text around the page's own, separately encoded arguments. Answers come
// back as JSON text {"ok": value} or {"error": text} so that a rejection is
// always the shell's own string.
constexpr std::string_view bridge_source = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  if (location.origin !== @ORIGIN@) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel || "__WHISKLY_BRIDGE__" in window) return;

  var apply = Reflect.apply;
  var stringify = JSON.stringify, parse = JSON.parse;
  var hasOwn = Object.prototype.hasOwnProperty;
  var create = Object.create, keys = Object.keys, freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var PromiseType = Promise, then = Promise.prototype.then;
  var rejected = Promise.reject, resolved = Promise.resolve;
  var text = String;
  var post = channel.postMessage;
  var report = console.error;
  var token = @TOKEN@;
  var listeners = create(null);
  var nextId = 1;

  function invoke(command, args) {
    var name = text(command), encoded;
    try {
      encoded = args === undefined ? "null" : stringify(args);
    } catch (error) {
      return apply(rejected, PromiseType, ["invalid args for command " + name + ": " + error]);
    }
    if (encoded === undefined) encoded = "null";
    var message = '{"token":' + stringify(token) + ',"command":' + stringify(name) +
                  ',"args":' + encoded + "}";
    return apply(then, apply(post, channel, [message]), [function (answer) {
      var parsed = parse(answer);
      if (apply(hasOwn, parsed, ["error"])) throw parsed.error;
      return parsed.ok;
    }]);
  }

  function listen(event, handler) {
    var name = text(event), id = nextId++;
    listeners[id] = { event: name, handler: handler };
    return apply(then, invoke("plugin:event|listen", { event: name, handler: id }), [
      function () {
        return function unlisten() {
          if (!(id in listeners)) return apply(resolved, PromiseType, []);
          delete listeners[id];
          return invoke("plugin:event|unlisten", { event: name, eventId: id });
        };
      },
      function (error) {
        delete listeners[id];
        throw error;
      }]);
  }

  function deliver(event, payload) {
    var ids = keys(listeners);
    for (var i = 0; i < ids.length; i++) {
      var entry = listeners[ids[i]];
      if (!entry || entry.event !== event) continue;
      try { apply(entry.handler, undefined, [payload]); } catch (error) { apply(report, console, [error]); }
    }
  }

  // The window's label, for the calls that name their own window (a drag).
  var bridge = freeze({ invoke: invoke, listen: listen, label: @LABEL@, __deliver: deliver });
  defineProperty(window, "__WHISKLY_BRIDGE__", {
    value: bridge, writable: false, configurable: false, enumerable: false });
})();)JS";

void replace(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

std::string page_bridge_script(const std::string& token, const std::string& origin,
                               const std::string& label) {
    std::string script(bridge_source);
    // JSON strings are script string literals, whatever the values hold.
    replace(script, "@ORIGIN@", nlohmann::json(origin).dump());
    replace(script, "@CHANNEL@", nlohmann::json(std::string(bridge_channel)).dump());
    replace(script, "@TOKEN@", nlohmann::json(token).dump());
    replace(script, "@LABEL@", nlohmann::json(label).dump());
    return script;
}

BridgeTokens::BridgeTokens() : issued_{new_bridge_token()} {}

void BridgeTokens::renew() {
    issued_.push_back(new_bridge_token());
    if (issued_.size() > kept_tokens)
        issued_.erase(issued_.begin());
}

void BridgeTokens::replaced() {
    accepted_ = std::move(issued_);
    // The next document must not get a token the current one may hold.
    issued_ = {new_bridge_token()};
}

bool BridgeTokens::accepts(std::string_view token) const {
    if (token.empty())
        return false;
    for (const auto& candidate : accepted_)
        if (candidate.size() == token.size() &&
            CRYPTO_memcmp(candidate.data(), token.data(), token.size()) == 0)
            return true;
    return false;
}

} // namespace whiskly::platform
