/*
 * Reads numbers out of cells held as text, and fills in the column types a schema leaves open.
 */
#include "storage/db.hpp"

#include <charconv>

namespace whiskly::server::storage::db {

int64_t Rows::integer(int row, int column) const {
    const auto& value = cell(row, column);
    // Stays 0 for a NULL, for text that doesn't start with a number and for one too large; "12ab"
    // reads as 12.
    int64_t number = 0;
    if (value)
        std::from_chars(value->data(), value->data() + value->size(), number);
    return number;
}

std::optional<int64_t> Rows::optional_integer(int row, int column) const {
    if (null(row, column))
        return std::nullopt;
    return integer(row, column);
}

std::string render_types(std::string_view sql, std::string_view int64, std::string_view bytes) {
    std::string out;
    out.reserve(sql.size());
    while (!sql.empty()) {
        const auto open = sql.find('{');
        out += sql.substr(0, open);
        if (open == std::string_view::npos)
            break;
        sql.remove_prefix(open);
        if (sql.starts_with("{int64}")) {
            out += int64;
            sql.remove_prefix(7);
        } else if (sql.starts_with("{bytes}")) {
            out += bytes;
            sql.remove_prefix(7);
        } else {
            // Any other brace is plain text. Just the "{" is passed over, so in "{x {int64}" the
            // type is still replaced.
            out += '{';
            sql.remove_prefix(1);
        }
    }
    return out;
}

} // namespace whiskly::server::storage::db
