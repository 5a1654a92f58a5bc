#pragma once

#include "platform/embedded_bundle.hpp"

#include <span>
#include <string>

namespace whiskly::test_support {

// A bundle with just an index page, for tests that need an application but
// not its pages. It lives as long as the process, as the real one does.
inline const platform::EmbeddedBundle& tiny_bundle() {
    static const std::string image =
        platform::pack_bundle({{"/index.html", "<!doctype html><title>Whiskly</title>"}});
    static const platform::EmbeddedBundle bundle(std::as_bytes(std::span(image)));
    return bundle;
}

} // namespace whiskly::test_support
