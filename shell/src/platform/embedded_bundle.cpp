#include "platform/embedded_bundle.hpp"

#include "support/media_type.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

// The packed image, all integers little-endian u32:
//
//   "WKB1"  count
//   count times:  key_length  key  raw_size  compressed_size  compressed bytes
//
// Keys are strictly ascending, so the index needs no sorting at start-up and
// a lookup is a binary search. The reader trusts nothing: any length that
// runs past the end, an unsorted or duplicate key, or an implausible size
// makes the whole image count as empty rather than half-read.

namespace whiskly::platform {

namespace {

constexpr std::string_view magic = "WKB1";

// No file of the web bundle comes near this; a larger claimed size can only
// come from a damaged image and must not turn into a huge allocation.
constexpr uint32_t max_raw_size = 1u << 30;

void put_u32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    bool u32(uint32_t& value) {
        if (bytes_.size() - offset_ < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(std::to_integer<uint8_t>(bytes_[offset_ + i])) << (8 * i);
        offset_ += 4;
        return true;
    }

    bool take(size_t size, std::span<const std::byte>& out) {
        if (bytes_.size() - offset_ < size)
            return false;
        out = bytes_.subspan(offset_, size);
        offset_ += size;
        return true;
    }

    bool at_end() const { return offset_ == bytes_.size(); }
    size_t remaining() const { return bytes_.size() - offset_; }

private:
    std::span<const std::byte> bytes_;
    size_t offset_ = 0;
};

std::string_view as_text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string compress(std::string_view raw) {
    size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0)
        size = raw.size() + 1024; // only for inputs beyond Brotli's estimate range
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

} // namespace

struct EmbeddedBundle::Entry {
    std::string key;
    std::span<const std::byte> compressed;
    uint32_t raw_size = 0;

    // Filled once, by whichever thread asks first. A damaged stream leaves
    // `bytes` null, and the file then behaves as if it were absent.
    mutable std::once_flag once;
    mutable std::shared_ptr<const std::string> bytes;
    mutable std::string media_type;

    void decompress() const {
        auto raw = std::make_shared<std::string>();
        bool ok = false;
        // GCC 12's resize_and_overwrite hands the operation the grown
        // capacity instead of the requested size when it has to allocate
        // (fixed in GCC 13). Reserving first keeps it from allocating; drop
        // the reserve once the toolchain is newer.
        raw->reserve(raw_size);
        raw->resize_and_overwrite(raw_size, [&](char* data, size_t capacity) {
            size_t decoded = capacity;
            char scratch = 0; // Brotli wants a buffer even for empty output
            ok = BrotliDecoderDecompress(compressed.size(),
                                         reinterpret_cast<const uint8_t*>(compressed.data()),
                                         &decoded,
                                         reinterpret_cast<uint8_t*>(capacity ? data : &scratch)) ==
                     BROTLI_DECODER_RESULT_SUCCESS &&
                 decoded == capacity;
            return ok ? decoded : 0;
        });
        if (!ok)
            return;
        media_type = support::media_type(*raw, key);
        bytes = std::move(raw);
    }

    const std::shared_ptr<const std::string>& get() const {
        std::call_once(once, [this] { decompress(); });
        return bytes;
    }
};

EmbeddedBundle::EmbeddedBundle(std::span<const std::byte> packed) {
    Reader reader(packed);
    std::span<const std::byte> head;
    uint32_t count = 0;
    if (!reader.take(magic.size(), head) || as_text(head) != magic || !reader.u32(count))
        return;
    // Every entry needs at least its three length words; a count that could
    // not fit is rejected before anything is reserved for it.
    if (count > reader.remaining() / 12)
        return;

    std::vector<std::unique_ptr<Entry>> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t key_length = 0, raw_size = 0, compressed_size = 0;
        std::span<const std::byte> key, compressed;
        if (!reader.u32(key_length) || !reader.take(key_length, key) || !reader.u32(raw_size) ||
            !reader.u32(compressed_size) || !reader.take(compressed_size, compressed))
            return;
        if (raw_size > max_raw_size)
            return;
        if (!entries.empty() && !(entries.back()->key < as_text(key)))
            return;
        auto entry = std::make_unique<Entry>();
        entry->key = std::string(as_text(key));
        entry->compressed = compressed;
        entry->raw_size = raw_size;
        entries.push_back(std::move(entry));
    }
    if (!reader.at_end())
        return;
    entries_ = std::move(entries);
}

EmbeddedBundle::~EmbeddedBundle() = default;

const EmbeddedBundle::Entry* EmbeddedBundle::find(std::string_view key) const {
    auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                  [](const auto& entry, std::string_view k) { return entry->key < k; });
    if (found == entries_.end() || (*found)->key != key)
        return nullptr;
    return found->get();
}

std::shared_ptr<const std::string> EmbeddedBundle::file(std::string_view key) const {
    const Entry* entry = find(key);
    if (!entry)
        return nullptr;
    return entry->get();
}

bool EmbeddedBundle::contains(std::string_view key) const { return find(key) != nullptr; }

std::vector<std::string> EmbeddedBundle::keys() const {
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const auto& entry : entries_)
        keys.push_back(entry->key);
    return keys;
}

std::optional<Asset> EmbeddedBundle::lookup(std::string_view path) const {
    if (path.ends_with('/'))
        path.remove_suffix(1);

    auto answer = [this](std::string_view key) -> std::optional<Asset> {
        const Entry* entry = find(key);
        if (!entry || !entry->get())
            return std::nullopt;
        return Asset{entry->bytes, entry->media_type, entry->key};
    };

    if (!path.empty()) {
        if (auto found = answer(path))
            return found;
        // The candidates are built in one buffer so that a miss costs at
        // most one allocation.
        std::string candidate;
        candidate.reserve(path.size() + 11);
        candidate.append(path).append(".html");
        if (auto found = answer(candidate))
            return found;
        candidate.resize(path.size());
        candidate.append("/index.html");
        if (auto found = answer(candidate))
            return found;
    }
    return answer("/index.html");
}

std::string pack_bundle(const std::vector<std::pair<std::string, std::string>>& files) {
    // A later duplicate replaces an earlier one; the image needs unique keys.
    std::map<std::string_view, std::string_view> sorted;
    for (const auto& [key, bytes] : files)
        sorted.insert_or_assign(key, bytes);
    std::vector<std::pair<std::string_view, std::string_view>> order(sorted.begin(), sorted.end());

    // Quality 11 is slow on large scripts, and files are independent, so they
    // are compressed on all cores. If no thread can be started the calling
    // thread does all of the work.
    std::vector<std::string> compressed(order.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < order.size();)
            compressed[i] = compress(order[i].second);
    };
    {
        std::vector<std::jthread> helpers;
        const unsigned wanted = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                                 order.size());
        try {
            for (unsigned i = 1; i < wanted; ++i)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
        }
        work();
    }

    std::string out(magic);
    put_u32(out, static_cast<uint32_t>(order.size()));
    for (size_t i = 0; i < order.size(); ++i) {
        const auto [key, raw] = order[i];
        put_u32(out, static_cast<uint32_t>(key.size()));
        out.append(key);
        put_u32(out, static_cast<uint32_t>(raw.size()));
        put_u32(out, static_cast<uint32_t>(compressed[i].size()));
        out.append(compressed[i]);
    }
    return out;
}

} // namespace whiskly::platform
