/*
 * Looks up a record's member and sorts it by its stored JSON kind, so each value is either
 * returned exactly or refused with an exception naming the field.
 */
#include "support/json_fields.hpp"

#include <limits>

namespace whiskly::support {

using nlohmann::json;

void wrong_kind(const json& where, const std::string& field, std::string_view wanted, const json& value) {
    throw json::type_error::create(
        302, "`" + field + "` must be " + std::string(wanted) + ", but is " + value.type_name(), &where);
}

// The pointer refers into `object`, so it must not outlive it; a value that is not an object
// counts as having no members.
const json* member(const json& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<int64_t> optional_int64(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    // Must come before the integer test, which also accepts unsigned values: 9223372036854775808
    // would pass there and turn negative.
    if (value->is_number_unsigned()) {
        auto unsigned_value = value->get<uint64_t>();
        if (unsigned_value > uint64_t(std::numeric_limits<int64_t>::max()))
            throw json::out_of_range::create(
                406, "`" + std::string(key) + "` " + value->dump() + " is beyond the signed 64-bit range",
                &object);
        return int64_t(unsigned_value);
    }
    if (value->is_number_integer())
        return value->get<int64_t>();
    // Only floating-point numbers get this far, so even 2.0 is refused.
    if (value->is_number())
        throw json::type_error::create(302,
                                       "`" + std::string(key) +
                                           "` must be a whole number of milliseconds, but is " + value->dump(),
                                       &object);
    wrong_kind(object, std::string(key), "an integer or null", *value);
}

} // namespace whiskly::support
