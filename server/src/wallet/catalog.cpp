/*
 * Turns the room catalogue's JSON into maps of pieces, themes and keepsakes, and looks entries up
 * by id. The order of reading matters: layers come first because a piece is checked against them,
 * and keepsakes come before pieces because each piece adds itself to the keepsake that unlocks it.
 * Pieces and themes share one map. The compiled-in catalogue is parsed on first use and stays
 * unchanged after that.
 */
#include "wallet/catalog.hpp"

#include "sync/encodings.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace whiskly::server::wallet {

extern const std::string_view room_catalog_text;

using nlohmann::json;

namespace {

// A missing key and a value that isn't a string both give "", so callers need to test for empty
// text only.
std::string text_of(const json& entry, const char* key) {
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

Catalog Catalog::parse(std::string_view text) {
    const json document = json::parse(text);
    if (!document.is_object() || document.value("schemaVersion", json()) != 2)
        throw std::runtime_error("schemaVersion is not 2");
    Catalog catalog;
    for (const json& layer : document.value("layers", json::array()))
        if (layer.is_object() && !text_of(layer, "id").empty())
            catalog.layers_.insert(text_of(layer, "id"));
    for (const json& keepsake : document.value("keepsakes", json::array())) {
        if (!keepsake.is_object())
            continue;
        CatalogKeepsake k;
        k.id = text_of(keepsake, "id");
        const json reward = keepsake.value("reward", json::object());
        const json coins = reward.is_object() ? reward.value("coins", json()) : json();
        // A keepsake needs an id and a whole, non-negative amount to be kept. A piece that names a
        // dropped one still keeps that name in its `keepsake`.
        if (k.id.empty() || !coins.is_number_integer() || coins.get<int64_t>() < 0)
            continue;
        k.beans = coins.get<int64_t>();
        k.live = text_of(keepsake, "status") == "live";
        // Without a window both days stay empty; with one, both are set.
        if (const json window = keepsake.value("window", json()); window.is_object()) {
            k.from = sync::day_index(text_of(window, "from"));
            k.to = sync::day_index(text_of(window, "to"));
            // A window that can't be read opens for nobody.
            if (!k.from || !k.to)
                k.from = 1, k.to = 0;
        }
        // emplace() doesn't overwrite, so the first of two entries with the same id stays.
        catalog.keepsakes_.emplace(k.id, std::move(k));
    }
    for (const json& option : document.value("options", json::array())) {
        if (!option.is_object())
            continue;
        CatalogItem item;
        item.id = text_of(option, "id");
        item.layer = text_of(option, "layer");
        // The part of the id before '@' must be the layer itself: "desk@oak" fits the layer
        // "desk", "desk_chair@oak" doesn't. An id without '@' is compared whole, as find() then
        // gives npos.
        if (item.id.empty() || !catalog.layers_.contains(item.layer) || item.id.substr(0, item.id.find('@')) != item.layer)
            continue;
        item.live = text_of(option, "status") == "live";
        const std::string unlock = text_of(option, "unlock");
        item.shop = unlock == "shop";
        // The prefix is 10 characters long, so "milestone:abc" gives "abc".
        if (unlock.starts_with("milestone:"))
            item.keepsake = unlock.substr(10);
        const json price = option.value("price", json());
        // A piece without a readable price is kept with an empty one, unlike a keepsake without an
        // amount.
        if (price.is_object() && price.value("coins", json()).is_number_integer() && price["coins"].get<int64_t>() >= 0)
            item.price = price["coins"].get<int64_t>();
        // Has to come before the emplace below, which moves the item and its id away.
        if (item.keepsake)
            if (const auto found = catalog.keepsakes_.find(*item.keepsake); found != catalog.keepsakes_.end())
                found->second.unlocks.push_back(item.id);
        catalog.items_.emplace(item.id, std::move(item));
    }
    for (const json& theme : document.value("themes", json::array())) {
        if (!theme.is_object() || text_of(theme, "id").empty())
            continue;
        CatalogItem item;
        item.id = text_of(theme, "id");
        item.theme = true;
        item.live = text_of(theme, "status") == "live";
        item.shop = true;
        // "free" wins over an amount: {"free": true, "coins": 50} costs 0.
        const json price = theme.value("price", json());
        if (price.is_object() && price.value("free", false) == true)
            item.price = 0;
        else if (price.is_object() && price.value("coins", json()).is_number_integer() && price["coins"].get<int64_t>() >= 0)
            item.price = price["coins"].get<int64_t>();
        catalog.items_.emplace(item.id, std::move(item));
    }
    return catalog;
}

const Catalog& Catalog::built_in() {
    // A local static is set up once even when several threads arrive together. The lambda either
    // returns a catalogue or ends the process, so callers get a complete one.
    static const Catalog catalog = [] {
        try {
            return parse(room_catalog_text);
        } catch (const std::exception& error) {
            std::cerr << "catalog.baseline.json: " << error.what() << "\n";
            std::abort();
        }
    }();
    return catalog;
}

// Null for an unknown id. The pointer leads into the map and lives as long as the catalogue does.
const CatalogItem* Catalog::item(std::string_view id) const {
    const auto found = items_.find(id);
    return found == items_.end() ? nullptr : &found->second;
}

const CatalogKeepsake* Catalog::keepsake(std::string_view id) const {
    const auto found = keepsakes_.find(id);
    return found == keepsakes_.end() ? nullptr : &found->second;
}

// A fixed list, separate from the catalogue: a new layer there can't be taken out until it is
// added here.
bool take_out_layer(std::string_view layer) {
    static constexpr std::array<std::string_view, 7> layers{"coffee_table", "coffee_items", "poster", "curtains",
                                                             "desk_chair", "desk", "stools"};
    for (const auto known : layers)
        if (known == layer)
            return true;
    return false;
}

} // namespace whiskly::server::wallet
