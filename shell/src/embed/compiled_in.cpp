/*
 * Exposes the bytes between two symbols linked into the executable as one shared bundle, built on
 * first call and kept until the process exits.
 */
#include "platform/embedded_bundle.hpp"

extern "C" const std::byte whiskly_embedded_bundle_start[];
extern "C" const std::byte whiskly_embedded_bundle_end[];

namespace whiskly::platform {

const EmbeddedBundle& EmbeddedBundle::compiled_in() {
    static const EmbeddedBundle bundle(std::span<const std::byte>(
        whiskly_embedded_bundle_start,
        static_cast<size_t>(whiskly_embedded_bundle_end - whiskly_embedded_bundle_start)));
    return bundle;
}

} // namespace whiskly::platform
