#include "api/username.hpp"

namespace whiskly::server::api {

namespace {

// Refused as whole names, look-alikes included (below). Words that suggest
// authority over other users or the service, and names that software treats
// specially.
constexpr std::string_view reserved[]{
    "admin",  "administrator", "root",     "support",  "help",    "helpdesk", "staff",
    "team",   "official",      "moderator", "mod",     "system",  "sysadmin", "security",
    "service", "server",       "api",      "bot",      "owner",   "operator", "info",
    "contact", "account",      "accounts", "billing",  "null",    "undefined", "anonymous",
    "guest",  "everyone",      "nobody",   "webmaster",
};

// Refused wherever they appear in a name, look-alikes included.
constexpr std::string_view protected_names[]{"whiskly", "lantor"};

// Whether `c`, typed in a name, passes for `letter` (lower case) of a
// reserved word: the letter in either case, or a character that looks like
// it ("4dmin", "r00t", "wh1skly", "whiskIy"). A lower-case "i" does not pass
// for "l", which would refuse ordinary names such as "GiantOrange".
bool passes_for(char c, char letter) {
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == letter)
        return true;
    switch (letter) {
    case 'l': return c == 'I' || c == '1';
    case 'i': return c == '1';
    case 'o': return c == '0';
    case 'a': return c == '4';
    case 'e': return c == '3';
    case 's': return c == '5';
    default: return false;
    }
}

bool looks_like(std::string_view name, std::string_view word) {
    if (name.size() != word.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (!passes_for(name[i], word[i]))
            return false;
    return true;
}

bool contains_look_alike(std::string_view name, std::string_view word) {
    for (size_t at = 0; at + word.size() <= name.size(); ++at)
        if (looks_like(name.substr(at, word.size()), word))
            return true;
    return false;
}

// "admin1", "ADMIN_" and "root_42" pass for the word before their tail.
std::string_view without_trailing_digits(std::string_view name) {
    while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '_'))
        name.remove_suffix(1);
    return name;
}

} // namespace

Result<void> check_username(std::string_view name) {
    if (name.size() < 3 || name.size() > 20)
        return failure("A user name has 3 to 20 characters.");
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_';
        if (!ok)
            return failure("A user name has only letters, digits and \"_\".");
    }
    // Both with and without the tail: "nul1" passes for "null" as it is.
    const std::string_view stem = without_trailing_digits(name);
    for (auto word : reserved)
        if (looks_like(name, word) || looks_like(stem, word))
            return failure("That user name is reserved.");
    for (auto word : protected_names)
        if (contains_look_alike(name, word))
            return failure("That user name is reserved.");
    return {};
}

} // namespace whiskly::server::api
