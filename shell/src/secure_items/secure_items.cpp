/*
 * Reads, stores and removes a fixed list of named items through the application's secret store.
 * Changes are checked against that list first, while loading walks the list itself, so anything
 * else in the store is left out of the result.
 */
#include "secure_items/secure_items.hpp"

#include <algorithm>

namespace whiskly::secure_items {

namespace {

// The message spells out the names, so it has to change together with known_items.
platform::Status known(const std::string& name) {
    if (std::ranges::find(known_items, name) != known_items.end())
        return {};
    return std::unexpected("unknown secure item \"" + name +
                           "\": only whiskly.session and whiskly.device are kept");
}

// Store failures name what failed; the values themselves never appear.
std::string failed(std::string_view what, const std::string& name, const std::string& why) {
    return "secure item " + name + " could not be " + std::string(what) + ": " + why;
}

} // namespace

platform::Result<nlohmann::json> load(platform::App& app) {
    auto items = nlohmann::json::object();
    for (auto name : known_items) {
        std::string key(name);
        auto value = app.secrets().get(key);
        // One failed read fails the whole load, so a caller does not mistake an unreadable item
        // for an absent one.
        if (!value)
            return std::unexpected(failed("read", key, value.error()));
        // The outer value says the read worked; the inner optional says whether the item exists.
        if (*value)
            items[key] = **value;
    }
    return items;
}

platform::Status set(platform::App& app, const std::string& name, const std::string& value) {
    if (auto ok = known(name); !ok)
        return ok;
    if (auto stored = app.secrets().set(name, value); !stored)
        return std::unexpected(failed("stored", name, stored.error()));
    return {};
}

platform::Status remove(platform::App& app, const std::string& name) {
    if (auto ok = known(name); !ok)
        return ok;
    if (auto removed = app.secrets().remove(name); !removed)
        return std::unexpected(failed("removed", name, removed.error()));
    return {};
}

} // namespace whiskly::secure_items
