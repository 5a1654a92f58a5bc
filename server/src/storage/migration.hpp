#pragma once

// The schema as one ordered list of changes for both databases. A database
// records the versions it has applied in its schema_version table; opening
// it applies the missing ones in order, each in its own transaction, and
// refuses a database that is newer than the list (written by a later
// service). The SQL is the same for both databases; the column types that
// differ are written {int64} and {bytes} and named by the driver.

#include "support/result.hpp"

#include <span>
#include <string>
#include <string_view>

namespace whiskly::server::storage {

struct Migration {
    int version;                  // 1, 2, 3, ... without gaps
    std::string_view description;
    std::string_view sql;         // one or more statements
};

// Every change, oldest first.
std::span<const Migration> migrations();

inline Result<void> check_numbering(std::span<const Migration> migrations) {
    for (size_t i = 0; i < migrations.size(); ++i)
        if (migrations[i].version != static_cast<int>(i) + 1)
            return failure("schema migrations must be numbered 1, 2, 3, ... in order");
    return {};
}

// Why a service that knows `known` versions refuses a database at `current`.
inline std::string newer_schema_refusal(int current, int known) {
    return "the database is at schema version " + std::to_string(current) +
           ", newer than this service knows (" + std::to_string(known) +
           "); run a newer whiskly-server";
}

} // namespace whiskly::server::storage
