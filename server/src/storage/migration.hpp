#pragma once

// Schema changes as an ordered list per database. A database records the
// versions it has applied in its schema_version table; opening it applies
// the missing ones in order, each in its own transaction, and refuses a
// database that is newer than the list (written by a later service).

#include <span>
#include <string_view>

namespace whiskly::server::storage {

struct Migration {
    int version;                  // 1, 2, 3, ... without gaps
    std::string_view description;
    std::string_view sql;         // one or more statements
};

} // namespace whiskly::server::storage
