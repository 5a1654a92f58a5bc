/*
 * Turns a folder on disk into hashed files held in memory, and writes those, or a rollback
 * directive without files, to storage as a numbered entry. read_bundle() does the disk work and
 * the checks on files, so publish_bundle() takes its result as it is and checks just the version
 * and channel. Both publish functions start from new_entry(), hand the entry to storage and add
 * the number it gives back through published_as(). Problems come back as text in the Result, and
 * nothing is stored until a bundle has been read whole.
 */
#include "ota/publish.hpp"

#include "ota/rules.hpp"
#include "support/crypto.hpp"
#include "support/time_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <unordered_set>

namespace whiskly::server::ota {

namespace fs = std::filesystem;

namespace {

// A file name as messages show it: quoted, with anything unprintable escaped,
// since names come from the disk and need not even be UTF-8.
std::string quoted_name(std::string_view name) {
    return nlohmann::json(std::string(name)).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace);
}

// Reads exactly `size` bytes, the size the caller measured just before, and fails when the file no
// longer has that size.
Result<std::string> read_file(const fs::path& file, std::string_view key, uintmax_t size) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    // A shorter file, or one that did not open, leaves the stream failed. A read of exactly the
    // file's length does not reach end-of-file, so the peek() below still works; an empty file
    // reads 0 bytes and peeks straight at the end.
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One byte more to read means the file grew since it was measured.
    if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size()) ||
        in.peek() != std::ifstream::traits_type::eof())
        return failure("cannot read " + quoted_name(key) +
                       " of the bundle (did the build change it?)");
    return bytes;
}

// Binary search, so bundle.files must already be sorted by key. The pointer goes into that vector
// and is good until the vector changes; null means there is no such key.
const BundleFile* find(const Bundle& bundle, std::string_view key) {
    const auto before = [](const BundleFile& f, std::string_view k) { return f.key < k; };
    const auto at = std::lower_bound(bundle.files.begin(), bundle.files.end(), key, before);
    return at != bundle.files.end() && at->key == key ? &*at : nullptr;
}

// Checks name, size and count before reading, so a file that would be refused anyway is not loaded
// into memory.
Result<void> add_file(Bundle& bundle, const fs::directory_entry& entry, std::string key) {
    if (auto problem = asset_key_problem(key))
        return failure("bad file name " + quoted_name(key) + ": " + *problem +
                       ", and shells take no such name; rename it in the build");
    std::error_code ec;
    const auto size = entry.file_size(ec);
    if (ec)
        return failure("cannot read " + quoted_name(key) + " of the bundle: " + ec.message());
    if (size > max_asset_bytes)
        return failure(quoted_name(key) + " has " + std::to_string(size) +
                       " bytes; shells download at most " + std::to_string(max_asset_bytes) +
                       " bytes of a file");
    // Tested before the file is added: the 10,000th file still fits and the 10,001st is refused.
    if (bundle.files.size() == max_bundle_files)
        return failure("the bundle has more than " + std::to_string(max_bundle_files) +
                       " files, more than a manifest can list");
    auto bytes = read_file(entry.path(), key, size);
    if (!bytes)
        return failure(bytes.error());
    // Hashed from the bytes in memory, not from a second read, so hash and stored content belong
    // together even if the file changes later. This has to come before the line below moves the
    // bytes away.
    std::string hash = content_hash(*bytes);
    bundle.files.push_back({std::move(key), std::move(hash), std::move(*bytes)});
    return {};
}

// The number is known only after storage has taken the entry, so it is filled in here for the
// caller.
Published published_as(storage::OtaEntry entry, const storage::OtaPublished& stored) {
    entry.number = stored.number;
    return {std::move(entry), stored.new_contents};
}

// A new entry for the shells asking for `runtime_version` on `channel`, or
// why they would never ask for it.
Result<storage::OtaEntry> new_entry(std::string_view runtime_version, std::string_view channel,
                                    int64_t now_ms) {
    if (auto checked = check_runtime_version(runtime_version); !checked)
        return failure(checked.error());
    if (auto checked = check_channel(channel); !checked)
        return failure(checked.error());
    // `kind` and `created_at` are left for the two publish functions, as they differ between a
    // bundle and a rollback.
    storage::OtaEntry entry;
    entry.id = crypto::random_uuid();
    entry.slug = app_slug;
    entry.platform = desktop_platform;
    entry.runtime_version = runtime_version;
    entry.channel = channel;
    entry.published_at = now_ms;
    return entry;
}

} // namespace

Result<Bundle> read_bundle(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return failure(dir.string() + " is not a folder");
    // Checked before the walk: a wrong folder (the repository, say) is
    // refused at once rather than after reading thousands of files.
    if (!fs::is_regular_file(dir / "index.html", ec))
        return failure(dir.string() + " has no index.html: it is not a built web bundle");
    if (!fs::is_regular_file(dir / "ota-build.json", ec))
        return failure(dir.string() +
                       " has no ota-build.json, which tells shells when the bundle was built");
    Bundle bundle;
    // If the folder cannot be opened, `ec` is set and the loop does not run; the check after the
    // loop reports it.
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        // The path relative to `dir`, with "/" on every platform: for `dir` "out", the file
        // "out/js/app.js" gets the key "js/app.js".
        std::string key = entry.path().lexically_relative(dir).generic_string();
        // The walk does not enter linked folders: their files would be left
        // out without a word.
        if (entry.is_directory(ec)) {
            // is_directory() follows a link while is_symlink() looks at the link itself, so both
            // being true means a linked folder.
            if (entry.is_symlink(ec))
                return failure(quoted_name(key) +
                               " is a link to a folder; publish a bundle without one");
            // A folder gets no entry of its own; it shows up just in the keys of its files, and an
            // empty one leaves no trace.
            continue;
        }
        // This follows links, so a link to a regular file passes and is published with the content
        // it points to.
        if (!entry.is_regular_file(ec))
            return failure(quoted_name(key) + " is neither a file nor a folder");
        if (auto added = add_file(bundle, entry, std::move(key)); !added)
            return failure(added.error());
    }
    // The loop also ends when a step of the walk fails. Without this check a half-read folder
    // would pass for a complete bundle.
    if (ec)
        return failure("cannot read the folder " + dir.string() + ": " + ec.message());
    // The walk yields entries in no specified order. find() below and the order promised for
    // `Bundle::files` both depend on this sort.
    std::sort(bundle.files.begin(), bundle.files.end(),
              [](const BundleFile& a, const BundleFile& b) { return a.key < b.key; });

    // `stamp` points into bundle.files, which must not change from here on. The build time is thus
    // taken from the very bytes that get published.
    const BundleFile* stamp = find(bundle, "ota-build.json");
    if (!find(bundle, "index.html") || !stamp)
        return failure("the files of " + dir.string() + " changed while they were read");
    // With exceptions off, broken JSON gives a discarded value that is no object. `built_at` then
    // stays empty and fails the timestamp check below.
    const auto json = nlohmann::json::parse(stamp->bytes, nullptr, false);
    if (json.is_object() && json.contains("builtAt") && json["builtAt"].is_string())
        bundle.built_at = json["builtAt"].get<std::string>();
    // is_timestamp() looks at the first 19 characters only, so the length limit is what bounds the
    // rest. The example in the message has 24.
    if (!is_timestamp(bundle.built_at) || bundle.built_at.size() > 64)
        return failure("ota-build.json in " + dir.string() +
                       " has no \"builtAt\" time such as \"2026-11-28T16:36:13.012Z\"");
    return bundle;
}

Result<Published> publish_bundle(storage::Storage& storage, const Bundle& bundle,
                                 std::string_view runtime_version, std::string_view channel,
                                 int64_t now_ms) {
    auto made = new_entry(runtime_version, channel, now_ms);
    if (!made)
        return failure(made.error());
    storage::OtaEntry entry = std::move(*made);
    entry.kind = storage::OtaKind::Bundle;
    entry.created_at = bundle.built_at;
    std::vector<storage::OtaContent> contents;
    // Views of the hashes inside `bundle`, which stays unchanged while the set is in use.
    std::unordered_set<std::string_view> seen;
    for (const auto& file : bundle.files) {
        // Every file is listed, but each distinct content is handed over once: three files of
        // which two are identical give three entries in `files` and two in `contents`.
        entry.files.push_back({file.key, file.hash});
        if (seen.insert(file.hash).second)
            contents.push_back({file.hash, file.bytes});
    }
    auto stored = storage.publish_ota(entry, contents);
    if (!stored)
        return failure("cannot store the bundle: " + stored.error());
    return published_as(std::move(entry), *stored);
}

Result<Published> publish_rollback(storage::Storage& storage, std::string_view runtime_version,
                                   std::string_view channel, int64_t now_ms) {
    auto made = new_entry(runtime_version, channel, now_ms);
    if (!made)
        return failure(made.error());
    storage::OtaEntry entry = std::move(*made);
    entry.kind = storage::OtaKind::Rollback;
    // A rollback has no build behind it, so its creation time is the moment of publishing, the
    // same instant as `published_at`.
    entry.created_at = iso_time(now_ms);
    auto stored = storage.publish_ota(entry, {});
    if (!stored)
        return failure("cannot store the rollback directive: " + stored.error());
    return published_as(std::move(entry), *stored);
}

} // namespace whiskly::server::ota
