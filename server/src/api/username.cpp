#include "api/username.hpp"

#include <string>

namespace whiskly::server::api {

namespace {

// Compared without regard to case. Words that suggest authority over other
// users or the service, and names that software treats specially.
constexpr std::string_view reserved[]{
    "admin",  "administrator", "root",     "support",  "help",    "helpdesk", "staff",
    "team",   "official",      "moderator", "mod",     "system",  "sysadmin", "security",
    "service", "server",       "api",      "bot",      "owner",   "operator", "info",
    "contact", "account",      "accounts", "billing",  "null",    "undefined", "anonymous",
    "guest",  "everyone",      "nobody",   "webmaster",
};

// Contained anywhere, without regard to case.
constexpr std::string_view protected_names[]{"whiskly", "lantor"};

} // namespace

Result<void> check_username(std::string_view name) {
    if (name.size() < 3 || name.size() > 20)
        return failure("A user name has 3 to 20 characters.");
    std::string lower;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_';
        if (!ok)
            return failure("A user name has only letters, digits and \"_\".");
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (auto word : reserved)
        if (lower == word)
            return failure("That user name is reserved.");
    for (auto word : protected_names)
        if (lower.find(word) != std::string::npos)
            return failure("That user name is reserved.");
    return {};
}

} // namespace whiskly::server::api
