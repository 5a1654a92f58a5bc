/*
 * Turns the JSON texts of the update store into typed records and back, and supplies the small
 * tests and text rules that go with them. A text is parsed once, then small readers pull out
 * single values and return either the value or a message naming its path, so a record is handed
 * back only when every part of it was accepted. Exceptions of the JSON library are caught at
 * parsing and at dumping and become error values there. No function keeps state between calls, so
 * they may be called in any order.
 */
#include "ota/records.hpp"

#include "support/crypto.hpp"
#include "support/http_client.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace whiskly::ota {

namespace {

using nlohmann::json;
using Error = std::unexpected<std::string>;

// The library reports bad syntax by throwing. The catch turns that into an error value, so callers
// need only test the result.
std::expected<json, std::string> parse(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::exception& error) {
        return Error(error.what());
    }
}

// The readers below name the first thing wrong as `where: what`, with the
// path of the value from the document's root.
std::string at(std::string_view where, std::string_view key) {
    return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

// Expects `object` to be a JSON object already. On another kind of value `find` returns the end,
// and the failure would read "missing" instead of "is not an object", which is why callers test
// the kind first. With `where` "assets[2]" and key "hash" the message is "missing assets[2].hash".
std::expected<std::string, std::string> text_at(const json& object, std::string_view where,
                                                 const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        return Error("missing " + at(where, key));
    if (!found->is_string())
        return Error(at(where, key) + " is not a text");
    return found->get<std::string>();
}

// Missing and null both mean "no number".
std::expected<std::optional<uint64_t>, std::string> number_at(const json& object, std::string_view where,
                                                              const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<uint64_t>{};
    // The parser marks only whole numbers without a minus sign that fit 64 bits as unsigned. So 12
    // passes, while -1, 12.0 and "12" are refused rather than converted.
    if (!found->is_number_unsigned())
        return Error(at(where, key) + " is not an unsigned integer");
    return std::optional<uint64_t>(found->get<uint64_t>());
}

// Shared by "current" and "pending"; `where` is that key, so failures start with it. The parts are
// held in their own results and moved into `update` only at the end, so a failure halfway returns
// the message alone.
std::expected<Update, std::string> read_update(const json& value, std::string_view where) {
    if (!value.is_object())
        return Error(std::string(where) + " is not an object");
    Update update;
    auto id = text_at(value, where, "id");
    if (!id)
        return Error(id.error());
    auto created_at = text_at(value, where, "created_at");
    if (!created_at)
        return Error(created_at.error());
    auto runtime = text_at(value, where, "runtime_version");
    if (!runtime)
        return Error(runtime.error());
    auto number = number_at(value, where, "number");
    if (!number)
        return Error(number.error());
    const auto files = value.find("files");
    if (files == value.end())
        return Error("missing " + at(where, "files"));
    if (!files->is_object())
        return Error(at(where, "files") + " is not an object");
    for (const auto& [key, entry] : files->items()) {
        // Keys can hold any characters, dots and quotes included, so they are quoted inside
        // brackets instead of joined with a dot. A bad hash is then reported as, for example,
        // current.files["js/app.js"].hash is not a text.
        const std::string place = at(where, "files") + "[" + quoted_text(key) + "]";
        if (!entry.is_object())
            return Error(place + " is not an object");
        auto hash = text_at(entry, place, "hash");
        if (!hash)
            return Error(hash.error());
        const auto embedded = entry.find("embedded");
        if (embedded == entry.end())
            return Error("missing " + at(place, "embedded"));
        if (!embedded->is_boolean())
            return Error(at(place, "embedded") + " is not true or false");
        update.files.emplace(key, FileRef{.hash = std::move(*hash), .embedded = embedded->get<bool>()});
    }
    update.id = std::move(*id);
    update.created_at = std::move(*created_at);
    update.runtime_version = std::move(*runtime);
    update.number = *number;
    return update;
}

// Missing and null both mean "no update".
std::expected<std::optional<Update>, std::string> optional_update_at(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<Update>{};
    auto update = read_update(*found, key);
    if (!update)
        return Error(update.error());
    return std::optional<Update>(std::move(*update));
}

// The ordered JSON type writes keys in the order they were inserted, so the order of these
// assignments is the order in the file. The names must stay the ones `read_update` looks up.
nlohmann::ordered_json update_json(const Update& update) {
    // Starts as an explicit object: a default value is null, and an update without files would
    // then be written as "files":null, which `read_update` refuses.
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    // A braced list of pairs that each begin with a string becomes a JSON object, so each entry is
    // written as {"hash":...,"embedded":...}.
    for (const auto& [key, file] : update.files) // a std::map: ascending keys
        files[key] = {{"hash", file.hash}, {"embedded", file.embedded}};
    nlohmann::ordered_json out;
    out["id"] = update.id;
    out["created_at"] = update.created_at;
    out["runtime_version"] = update.runtime_version;
    // A default JSON value is null, which `number_at` reads back as no number.
    out["number"] = update.number ? nlohmann::ordered_json(*update.number) : nlohmann::ordered_json();
    out["files"] = std::move(files);
    return out;
}

nlohmann::ordered_json optional_update_json(const std::optional<Update>& update) {
    return update ? update_json(*update) : nlohmann::ordered_json();
}

bool is_base64url(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A UTF-8 text cut to its first 19 bytes when it is longer and the cut falls
// between characters; otherwise the whole text.
std::string_view to_the_second(std::string_view text) {
    // A byte of the form 10xxxxxx continues a UTF-8 character. If the first byte after the cut is
    // one, the cut would split that character, so the text stays whole. A text of exactly 19 bytes
    // needs no cut, and the size test also keeps `text[19]` in range.
    if (text.size() > 19 && (static_cast<unsigned char>(text[19]) & 0xC0) != 0x80)
        return text.substr(0, 19);
    return text;
}

} // namespace

// Stops at the first thing wrong and returns no partial state. Top-level keys are read with an
// empty `where`, so messages name them bare, as in "missing installation_id".
std::expected<Saved, std::string> read_saved(std::string_view text) {
    auto document = parse(text);
    if (!document)
        return Error(document.error());
    if (!document->is_object())
        return Error("not an object");
    Saved saved;
    auto id = text_at(*document, "", "installation_id");
    if (!id)
        return Error(id.error());
    auto current = optional_update_at(*document, "current");
    if (!current)
        return Error(current.error());
    auto pending = optional_update_at(*document, "pending");
    if (!pending)
        return Error(pending.error());
    const auto attempts = document->find("boot_attempts");
    if (attempts == document->end())
        return Error("missing boot_attempts");
    // The kind is tested first because `get` on a text or an object would throw, and nothing here
    // catches that. 4294967295 is accepted and 4294967296 refused, so the cast to 32 bits further
    // down loses nothing.
    if (!attempts->is_number_unsigned() || attempts->get<uint64_t>() > UINT32_MAX)
        return Error("boot_attempts is not an unsigned 32-bit integer");
    saved.installation_id = std::move(*id);
    saved.current = std::move(*current);
    saved.pending = std::move(*pending);
    saved.boot_attempts = static_cast<uint32_t>(attempts->get<uint64_t>());
    return saved;
}

// Absent updates are written as null, not left out; `optional_update_at` takes both as no update,
// so reading the result gives an equal `Saved`.
std::expected<std::string, std::string> write_saved(const Saved& saved) {
    nlohmann::ordered_json out;
    out["installation_id"] = saved.installation_id;
    out["current"] = optional_update_json(saved.current);
    out["pending"] = optional_update_json(saved.pending);
    out["boot_attempts"] = saved.boot_attempts;
    try {
        // Without an indent argument the text is one compact line. `dump` checks the encoding of
        // each string and throws on bytes that are not UTF-8, which is the failure returned here.
        return out.dump();
    } catch (const nlohmann::json::exception& error) {
        return Error(error.what());
    }
}

// Checks presence and kinds only: whether keys and hashes are well formed is the business of
// `valid_asset_key` and `valid_content_hash`. Assets keep the order of the document, and repeated
// keys stay as separate entries.
std::expected<Manifest, std::string> read_manifest(std::string_view text) {
    auto document = parse(text);
    if (!document)
        return Error(document.error());
    if (!document->is_object())
        return Error("not an object");
    Manifest manifest;
    auto id = text_at(*document, "", "id");
    if (!id)
        return Error(id.error());
    auto created_at = text_at(*document, "", "createdAt");
    if (!created_at)
        return Error(created_at.error());
    auto runtime = text_at(*document, "", "runtimeVersion");
    if (!runtime)
        return Error(runtime.error());
    const auto assets = document->find("assets");
    if (assets == document->end())
        return Error("missing assets");
    if (!assets->is_array())
        return Error("assets is not an array");
    for (size_t i = 0; i < assets->size(); ++i) {
        const json& entry = (*assets)[i];
        const std::string place = "assets[" + std::to_string(i) + "]";
        if (!entry.is_object())
            return Error(place + " is not an object");
        auto key = text_at(entry, place, "key");
        if (!key)
            return Error(key.error());
        auto url = text_at(entry, place, "url");
        if (!url)
            return Error(url.error());
        auto hash = text_at(entry, place, "hash");
        if (!hash)
            return Error(hash.error());
        manifest.assets.push_back({std::move(*key), std::move(*url), std::move(*hash)});
    }
    const auto extra = document->find("extra");
    // "extra" may be missing or null, and so may the number inside it; in each case `ota_number`
    // stays unset. A value of another kind still fails the whole manifest.
    if (extra != document->end() && !extra->is_null()) {
        if (!extra->is_object())
            return Error("extra is not an object");
        auto number = number_at(*extra, "extra", "otaNumber");
        if (!number)
            return Error(number.error());
        manifest.ota_number = *number;
    }
    manifest.id = std::move(*id);
    manifest.created_at = std::move(*created_at);
    manifest.runtime_version = std::move(*runtime);
    return manifest;
}

// Each failure collapses to the empty text, which `predates` treats as unknown, so an unreadable
// stamp never makes an update count as older.
std::string read_stamp(std::string_view text) {
    auto document = parse(text);
    if (!document || !document->is_object())
        return {};
    auto built_at = text_at(*document, "", "builtAt");
    return built_at ? std::move(*built_at) : std::string();
}

// The order of the texts is the order in time only when both use the same layout and time zone.
// "2024-05-01T10:00:00.500Z" and "2024-05-01T10:00:00Z" are both cut to "2024-05-01T10:00:00", so
// neither predates the other.
bool predates(std::string_view created_at, std::string_view built_at) {
    if (created_at.empty() || built_at.empty())
        return false;
    // string_view compares bytes as unsigned values, and a prefix is smaller.
    return to_the_second(created_at) < to_the_second(built_at);
}

std::string runtime_version_of(std::string_view version) {
    // "1.4.0+57" gives "1.4.0". Without a "+", `find` returns npos and `substr` keeps the whole
    // text.
    return std::string(version.substr(0, version.find('+')));
}

// The digest has 32 bytes, or 256 bits; at 6 bits a character that makes 43 characters, the length
// `valid_content_hash` asks for.
std::string content_hash(std::string_view bytes) {
    const auto digest = support::sha256(bytes);
    return support::base64url_encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool valid_asset_key(std::string_view key) {
    if (key.empty() || key.front() == '/' || key.find('\\') != std::string_view::npos)
        return false;
    // Walks the path one segment at a time. "a/b.js" passes, "a/../b" fails at its second segment,
    // and "a//b" and "a/" fail because removing the prefix leaves an empty segment to test.
    while (true) {
        const auto slash = key.find('/');
        const auto segment = key.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        key.remove_prefix(slash + 1);
    }
}

// The alphabet has neither "/" nor ".", so an accepted hash is a single plain file name.
bool valid_content_hash(std::string_view hash) {
    if (hash.size() != 43)
        return false;
    for (char c : hash)
        if (!is_base64url(c))
            return false;
    return true;
}

// For `v=1, sig="ab="` the first entry has another name, and the second gives `ab=`: only the
// first "=" splits, so padding in the value survives. Names are compared exactly, case included.
// An entry `sig=""` gives an empty text, which differs from the nullopt of a header without the
// entry.
std::optional<std::string> signature_entry(std::string_view header) {
    while (true) {
        const auto comma = header.find(',');
        const auto entry = support::http::trim(header.substr(0, comma));
        const auto equals = entry.find('=');
        if (equals != std::string_view::npos && entry.substr(0, equals) == "sig") {
            auto value = entry.substr(equals + 1);
            while (!value.empty() && value.front() == '"')
                value.remove_prefix(1);
            while (!value.empty() && value.back() == '"')
                value.remove_suffix(1);
            return std::string(value);
        }
        if (comma == std::string_view::npos)
            return std::nullopt;
        header.remove_prefix(comma + 1);
    }
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escaped[12];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    out += "\"";
    return out;
}

} // namespace whiskly::ota
