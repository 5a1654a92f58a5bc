#pragma once

// The wallet's rows (see migration 7): each request of a user's devices is
// one transaction that holds the user's row, so two devices, on one node or
// on two, never count the same beans twice or charge one purchase twice.
// Every change moves the wallet's rev on, and the balance is always the sum
// of the figures it is made of:
//   balance = granted + the days counted + archived_earned + bonus_earned
//             + legacy - total_spent, never below 0.
// Written once for both databases, over the storage's transact(). Safe to
// call from any thread.

#include "storage/storage.hpp"
#include "sync/encodings.hpp"
#include "sync/hlc.hpp"
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace whiskly::server::storage {

inline constexpr int64_t wallet_daily_cap = 350;
inline constexpr int64_t wallet_starting_beans = 100;
// Days a device may still send, before its today.
inline constexpr int wallet_backfill_days = 60;
// Days kept one by one; older ones are folded into archived_earned.
inline constexpr int wallet_kept_days = 62;
inline constexpr int64_t wallet_remembered_requests = 50;
inline constexpr int64_t floor_bribe_beans[3] = {17, 11, 7};

// What a request answers: a result, or a refusal with its code; whether it
// changed the wallet (and so moved the rev on), and which parts of the
// state it changed.
struct WalletAnswer {
    nlohmann::json result = nlohmann::json::object();
    std::string code; // empty unless refused
    std::string message;
    nlohmann::json extra; // further fields of a refusal, or null
    bool changed = false;
    int64_t rev = 0;
    std::vector<std::string> sections;
};

struct EarnRequest {
    std::map<int, int64_t> days; // day → the device's whole total of that day
    int client_today = 0;
};

enum class ClaimKind { Milestone, FloorBribe, Item };

struct ClaimRequest {
    ClaimKind kind = ClaimKind::Milestone;
    std::string key; // keepsake id or item id
    int round = 0;   // floor-bribe
    std::optional<int> day;
};

struct PurchaseRequest {
    std::string item;
    int64_t expected_price = 0;
};

struct RoomSetRequest {
    std::string key;                  // a layer id or "theme"
    std::optional<std::string> value; // null: the layer's default
    sync::Hlc hlc;                    // clamped already
};

// A device's wallet as it kept it before it first met the account.
struct BootstrapRequest {
    int64_t coins = 0;
    std::map<int, int64_t> days;
    std::vector<ClaimRequest> bonuses;
    std::map<std::string, std::pair<int64_t, std::string>> items; // id → count, acquiredAt
    std::map<std::string, std::optional<std::string>> room;      // key → value
    nlohmann::json asked;                                          // kept as `imports`
};

class WalletStore {
public:
    explicit WalletStore(Storage& storage) : storage_(storage) {}

    // Counts a device's days: each adds what the device's total is above
    // what this device added before, within the day's cap over all devices.
    Result<WalletAnswer> earn(std::string_view user_id, std::string_view session_id, const EarnRequest& request,
                              const sync::Today& today);
    // Pays a keepsake's or a floor round's beans once, or adds a piece a
    // claimed keepsake unlocks.
    Result<WalletAnswer> claim(std::string_view user_id, std::string_view request_id, const ClaimRequest& request,
                               const sync::Today& today);
    // Charges a piece or theme once per request id.
    Result<WalletAnswer> purchase(std::string_view user_id, std::string_view request_id,
                                  const PurchaseRequest& request, const sync::Today& today);
    Result<WalletAnswer> room_set(std::string_view user_id, const RoomSetRequest& request, const sync::Today& today);
    // Takes over a device's own bookkeeping, only into a wallet that has
    // seen no change yet: result {applied}.
    Result<WalletAnswer> bootstrap(std::string_view user_id, std::string_view session_id,
                                   const BootstrapRequest& request, const sync::Today& today);

    // The state the devices are sent.
    Result<nlohmann::json> state(std::string_view user_id);

private:
    Storage& storage_;
};

} // namespace whiskly::server::storage
