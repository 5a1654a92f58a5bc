#pragma once

// The habit sync's rows (see migration 6 and sync/rules.hpp): one user's
// batch of operations applied in one transaction that holds the user's row,
// and the state and changes the devices are sent. Written once for both
// databases, over the storage's transact(). Safe to call from any thread.

#include "storage/storage.hpp"
#include "sync/rules.hpp"
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::storage {

// What a batch answers: {seq, hlc, results, conflict?}, and whether it
// changed anything (and so moved the seq on).
struct SyncAnswer {
    int64_t seq = 0;
    std::string hlc;
    nlohmann::json results = nlohmann::json::array();
    nlohmann::json conflict; // null unless a create met the active limit
    bool changed = false;
    nlohmann::json reply() const;
};

// How much of the state a reply holds.
enum class StateScope {
    Full,  // everything: a device starting from nothing
    Since, // the rows changed after a seq, with the complete totals
    Delta, // the rows changed after a seq, the totals only for the months they touch
};

enum class DeleteOutcome { Deleted, NotArchived, NotFound };

class SyncStore {
public:
    explicit SyncStore(Storage& storage) : storage_(storage) {}

    // Applies operations that sync::read_batch() accepted, in order, in one
    // transaction.
    Result<SyncAnswer> apply(std::string_view user_id, const std::vector<sync::Op>& ops,
                             const sync::Today& today);

    // The state reply: everything when `since` is nothing or ahead of the
    // user's seq, else what changed after it. `today` is the service's
    // idea of the device's day.
    Result<nlohmann::json> state(std::string_view user_id, std::optional<int64_t> since, int today);

    // The "delta" event for a socket that has seen `since`: nothing when the
    // user's seq hasn't moved past it.
    Result<std::optional<nlohmann::json>> delta(std::string_view user_id, int64_t since, int today);

    // A page of archived habits, newest first: {items, next}; `cursor` is a
    // page's `next`. Fails with "bad cursor" for a cursor this didn't make.
    Result<nlohmann::json> archive_page(std::string_view user_id, const std::optional<std::string>& cursor,
                                        int limit, int today);

    // Removes an archived habit and its ticks for good.
    Result<DeleteOutcome> delete_archived(std::string_view user_id, std::string_view habit_id);

private:
    Result<nlohmann::json> read_state(std::string_view user_id, StateScope scope, int64_t since, int today);
    Storage& storage_;
};

} // namespace whiskly::server::storage
