#include "platform/page_bridge.hpp"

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
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

namespace {
// The bridge keeps its token and the channel in a closure the page cannot
// reach; answers come back as JSON text {"ok": value} or {"error": text} so
// that a rejection is always the shell's own string.
constexpr std::string_view bridge_source = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["@CHANNEL@"];
  if (!channel || window.__WHISKLY_BRIDGE__) return;
  var token = "@TOKEN@";
  var post = channel.postMessage.bind(channel);
  var listeners = new Map();
  var nextId = 1;

  function invoke(command, args) {
    var message;
    try {
      message = JSON.stringify({ token: token, command: String(command),
                                 args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject("invalid args for command " + command + ": " + error);
    }
    return post(message).then(function (answer) {
      var parsed = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(parsed, "error")) throw parsed.error;
      return parsed.ok;
    });
  }

  function listen(event, handler) {
    var id = nextId++;
    listeners.set(id, { event: String(event), handler: handler });
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(
      function () {
        return function unlisten() {
          if (!listeners.delete(id)) return Promise.resolve();
          return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
        };
      },
      function (error) {
        listeners.delete(id);
        throw error;
      });
  }

  function deliver(event, payload) {
    listeners.forEach(function (entry) {
      if (entry.event !== event) return;
      try { entry.handler(payload); } catch (error) { console.error(error); }
    });
  }

  var bridge = Object.freeze({ invoke: invoke, listen: listen, __deliver: deliver });
  Object.defineProperty(window, "__WHISKLY_BRIDGE__", {
    value: bridge, writable: false, configurable: false, enumerable: false });
})();)JS";

void replace(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}
} // namespace

std::string page_bridge_script(const std::string& token) {
    std::string script(bridge_source);
    replace(script, "@CHANNEL@", bridge_channel);
    replace(script, "@TOKEN@", token);
    return script;
}

} // namespace whiskly::platform
