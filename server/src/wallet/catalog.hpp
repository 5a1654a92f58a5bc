#pragma once

// What the wallet needs of the room catalogue: which pieces and themes
// exist, what each costs and whether it can be bought, which keepsake
// unlocks which piece, and what each keepsake pays and when an event one
// can be found. The catalogue is the web app's own file, compiled into the
// service, so both always agree on prices.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::wallet {

struct CatalogItem {
    std::string id;
    bool theme = false;
    std::string layer;                  // pieces only
    bool live = false;
    bool shop = false;                  // bought with beans (themes: always)
    std::optional<int64_t> price;       // beans; 0 for a free theme
    std::optional<std::string> keepsake; // the keepsake that unlocks it
};

struct CatalogKeepsake {
    std::string id;
    bool live = false;
    int64_t beans = 0;
    std::optional<int> from, to; // day indexes of an event keepsake's window
    std::vector<std::string> unlocks;
};

class Catalog {
public:
    // Reads a catalogue document; entries without what the wallet needs are
    // left out. Throws std::runtime_error when the document isn't one.
    static Catalog parse(std::string_view text);
    // The one compiled in. Stops the process when it can't be read, which
    // a test catches long before a release.
    static const Catalog& built_in();

    const CatalogItem* item(std::string_view id) const;
    const CatalogKeepsake* keepsake(std::string_view id) const;
    bool layer(std::string_view id) const { return layers_.contains(std::string(id)); }
    size_t item_count() const { return items_.size(); }
    size_t keepsake_count() const { return keepsakes_.size(); }

private:
    std::map<std::string, CatalogItem, std::less<>> items_;
    std::map<std::string, CatalogKeepsake, std::less<>> keepsakes_;
    std::set<std::string> layers_;
};

// Layers whose piece may be taken out ("none").
bool take_out_layer(std::string_view layer);

} // namespace whiskly::server::wallet
