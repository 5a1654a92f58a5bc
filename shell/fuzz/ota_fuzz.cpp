// Texts the update store reads from outside: the signature header and the
// manifest from the update service, and "state.json" from the disk. Each
// input is read as all three. Invariants: reading never throws or crashes; a
// signature value that decodes is the one canonical text of its bytes; a
// state that reads writes back to a text that reads as the same state and
// writes as the same text; two timestamps never predate each other.

#include "ota/records.hpp"
#include "support/crypto.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace whiskly;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void check_signature_header(std::string_view header) {
    const auto value = ota::signature_entry(header);
    if (!value)
        return;
    const auto bytes = support::base64_decode(*value);
    if (bytes)
        require(support::base64_encode(*bytes) == *value);
}

void check_manifest(std::string_view text) {
    const auto manifest = ota::read_manifest(text);
    if (!manifest)
        return;
    for (const auto& asset : manifest->assets) {
        // Failure messages quote keys: one line, in quotes.
        const auto quoted = ota::quoted_text(asset.key);
        require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
        require(quoted.find('\n') == std::string::npos);
        (void)ota::valid_asset_key(asset.key);
        (void)ota::valid_content_hash(asset.hash);
    }
}

void check_saved(std::string_view text) {
    const auto saved = ota::read_saved(text);
    if (!saved)
        return;
    const auto written = ota::write_saved(*saved);
    if (!written)
        return; // a text that is not UTF-8 cannot be written, and is not
    const auto again = ota::read_saved(*written);
    require(again.has_value() && *again == *saved);
    require(ota::write_saved(*again) == *written);
}

void check_timestamps(std::string_view text) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos)
        return;
    const auto a = text.substr(0, newline), b = text.substr(newline + 1);
    require(!(ota::predates(a, b) && ota::predates(b, a)));
    require(!ota::predates(a, a));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_signature_header(text);
    check_manifest(text);
    check_saved(text);
    check_timestamps(text);
    return 0;
}
