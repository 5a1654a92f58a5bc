/*
 * Turns the JSON state sent by the page into a tray menu and title, and keeps the title's
 * countdown moving. `menu_bar_update` stores a parsed state, installs a menu if the entries
 * differ, begins or ends the activity and calls `render`; the ticker thread posts the same
 * `render` to the main loop while a countdown is set. Both paths share the registered `MenuBar`,
 * whose `state` lock is released before the tray is touched. `menu_bar_update`, `render` and
 * `start_ticker` fetch that `MenuBar` without a check, so it has to be registered first;
 * `rebuild_menu` looks for it.
 */
#include "menu_bar/menu_bar.hpp"

#include "language/language.hpp"
#include "support/json_fields.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

// First byte of the embedded image and the position just past its last one; `paw_icon` takes the
// length from the distance between them.
extern "C" const std::byte whiskly_tray_paw[];
extern "C" const std::byte whiskly_tray_paw_end[];

namespace whiskly::menu_bar {

namespace {

using nlohmann::json;
using support::member;
using support::wrong_kind;

constexpr std::string_view activity_reason = "A focus session is counting down in the menu bar";

// `fallback` also says whether the key is required: with nullopt a missing key throws, while a
// given value, even an empty string, is returned instead. A value that is present but no string is
// refused in either case.
std::string string_at(const json& object, std::string_view key, const std::string& path,
                      std::optional<std::string> fallback) {
    const json* value = member(object, key);
    if (!value) {
        if (fallback)
            return *fallback;
        throw json::out_of_range::create(403, "`" + path + std::string(key) + "` is missing", &object);
    }
    if (!value->is_string())
        wrong_kind(object, path + std::string(key), "a string", *value);
    return value->get<std::string>();
}

// `path` names the item in messages ("items[2]."), empty for an item alone.
void read_item(const json& json_item, MenuBarItem& item, const std::string& path) {
    // The path's closing dot is cut off so that the message names the element itself: "items[2]."
    // becomes "items[2]".
    if (!json_item.is_object())
        wrong_kind(json_item, path.empty() ? "item" : path.substr(0, path.size() - 1), "an object", json_item);
    item.id = string_at(json_item, "id", path, std::nullopt);
    item.label = string_at(json_item, "label", path, std::nullopt);
    // Set explicitly, so a missing key means enabled even if the caller's item held false before.
    item.enabled = true;
    if (const json* enabled = member(json_item, "enabled")) {
        if (!enabled->is_boolean())
            wrong_kind(json_item, path + "enabled", "a boolean", *enabled);
        item.enabled = enabled->get<bool>();
    }
}

// A clock set before 1970 counts as the epoch itself. `countdown_text` relies on that: with `now`
// at least 0, `target - now` cannot overflow.
int64_t epoch_milliseconds(std::chrono::system_clock::time_point now) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return since < 0 ? 0 : int64_t(since);
}

// Seconds are rounded up, so the last second shows 0:01 rather than 0:00,
// and the count reaches 0:00 exactly at the target. `now` is never negative.
std::string countdown_text(int64_t target, int64_t now) {
    // Adding 999 before dividing by 1000 rounds up: 1 ms left becomes 1000 and shows 0:01, 0 ms
    // becomes 999 and shows 0:00, and 61,500 ms becomes 62,499 and shows 1:02.
    constexpr int64_t round_up = 999;
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    // Both saturate: a target at the far end of the range in either
    // direction must read as a time, not wrap round into another one.
    int64_t remaining = target > now ? target - now : 0;
    // The comparison is made before the addition, since signed overflow would be undefined
    // behaviour.
    int64_t r = remaining > max - round_up ? max : remaining + round_up;
    int64_t s = r / 1000;
    int64_t h = r / 3'600'000;
    int64_t m = (s - 3600 * h) / 60;
    int64_t sec = s % 60;
    auto two_digits = [](int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    // The rounded value picks the format. With 3,599,001 ms left, `r` is 3,600,000 and the text is
    // 1:00:00; testing `remaining` instead would choose the short form and show 0:00.
    if (r < 3'600'000)
        return std::to_string(m) + ":" + two_digits(sec);
    return std::to_string(h) + ":" + two_digits(m) + ":" + two_digits(sec);
}

// Unicode's White_Space characters: what trimming removes at both ends, so a
// no-break or ideographic space left over by the page goes too.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; length 0 when
// the bytes there are no well-formed UTF-8 sequence, which never counts as
// white space.
std::pair<char32_t, size_t> decode(std::string_view text, size_t at) {
    // `char` may be signed, and a byte above 0x7F would then be negative and fail the shifts and
    // comparisons below.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return {0, 0};
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For the no-break space C2 A0, 0xC2 gives 2, and 2 << 6 joined with 0x20 gives 0xA0.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {0, 0};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {c, length};
}

// Works in whole code points, first from the front, then from the back. Text made of white space
// alone is used up by the first loop, so `begin` equals the size, the second loop never runs and
// the result is empty.
std::string trimmed(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto [c, length] = decode(text, begin);
        if (length == 0 || !white_space(c))
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        // Continuation bytes have the form 10xxxxxx. The walk stops at four bytes, the longest
        // sequence `decode` accepts.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        auto [c, length] = decode(text, start);
        // The decoded sequence must end exactly at `end`. A shorter one means stray bytes follow
        // it, and those are kept rather than cut in the middle.
        if (length != end - start || !white_space(c))
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

} // namespace

void from_json(const json& json_item, MenuBarItem& item) { read_item(json_item, item, ""); }

void from_json(const json& object, MenuBarState& state) {
    if (!object.is_object())
        throw json::type_error::create(302, std::string("the state must be an object, but is ") +
                                                object.type_name(), &object);
    // Filled apart and moved over at the end: a throw halfway leaves the caller's state untouched,
    // and missing keys get defaults instead of whatever `state` held.
    MenuBarState read;
    read.prefix = string_at(object, "prefix", "", "");
    read.countdown_to = support::optional_int64(object, "countdownTo");
    read.suffix = string_at(object, "suffix", "", "");
    if (const json* items = member(object, "items")) {
        if (!items->is_array())
            wrong_kind(object, "items", "an array", *items);
        read.items.resize(items->size());
        for (size_t i = 0; i < items->size(); ++i)
            read_item((*items)[i], read.items[i], "items[" + std::to_string(i) + "].");
    }
    state = std::move(read);
}

// `ticker_` is destroyed first, and a `std::jthread` requests a stop and joins. The ticker's wait
// listens to the stop token, so the join need not sit out the rest of the interval.
MenuBar::~MenuBar() = default;

platform::Result<std::vector<platform::TrayEntry>> build_menu(platform::App& app,
                                                              const std::vector<MenuBarItem>& items) {
    const auto& words = language::words(app);
    std::vector<platform::TrayEntry> entries;
    for (const auto& item : items) {
        // Only the id decides here; a separator's label and enabled flag are dropped. The prefix
        // given to other entries turns a page's "quit" into "app:quit", which the shell's own quit
        // does not match.
        if (item.id == separator_id)
            entries.emplace_back(platform::Separator{});
        else
            entries.emplace_back(platform::MenuItem{.id = std::string(action_prefix) + item.id,
                                                    .label = item.label,
                                                    .accelerator = {},
                                                    .enabled = item.enabled});
    }
    // Without this test an empty list would leave a separator as the menu's first entry.
    if (!items.empty())
        entries.emplace_back(platform::Separator{});
    entries.emplace_back(platform::MenuItem{.id = "open", .label = std::string(words.open), .accelerator = {}, .enabled = true});
    entries.emplace_back(platform::Separator{});
    entries.emplace_back(platform::MenuItem{.id = "quit", .label = std::string(words.menu_bar_quit), .accelerator = {}, .enabled = true});
    return entries;
}

platform::Status rebuild_menu(platform::App& app) {
    std::vector<MenuBarItem> items;
    // Without a registered `MenuBar` the menu consists of the fixed entries alone.
    if (app.has_state<MenuBar>())
        items = app.state<MenuBar>().state.read_or({}).items;
    auto menu = build_menu(app, items);
    if (!menu)
        return std::unexpected(menu.error());
    auto tray = app.tray(std::string(tray_id));
    if (!tray)
        return {};
    return tray->set_menu(*menu);
}

platform::Status menu_bar_update(platform::App& app, MenuBarState next) {
    auto& bar = app.state<MenuBar>();
    // Read now because `next` is moved into the stored state below.
    const bool counting = next.countdown_to.has_value();
    // Copied under the lock and used after its release, so the lock is not held while the menu is
    // built and installed. Nullopt means unchanged; an empty list is a real change that removes
    // the page's entries.
    std::optional<std::vector<MenuBarItem>> changed_items;
    {
        auto state = bar.state.lock();
        if (!state)
            return std::unexpected(state.error());
        // The page resends its state every few seconds; rebuilding an
        // unchanged menu would close it under the user's pointer.
        if ((*state)->items != next.items)
            changed_items = next.items;
        **state = std::move(next);
    }
    if (changed_items) {
        auto menu = build_menu(app, *changed_items);
        if (!menu)
            return std::unexpected(menu.error());
        if (auto tray = app.tray(std::string(tray_id)))
            if (auto installed = tray->set_menu(*menu); !installed)
                return std::unexpected(installed.error());
    }
    // The stored token doubles as the "already running" mark, so repeated updates with a countdown
    // begin one activity, not one each. If the lock cannot be had, this step is skipped and the
    // title is still rendered.
    if (auto activity = bar.activity.lock()) {
        auto& token = **activity;
        if (counting && !token) {
            token = app.begin_activity(std::string(activity_reason));
        } else if (!counting && token) {
            app.end_activity(*token);
            token.reset();
        }
    }
    render(app);
    return {};
}

std::string title_text(const MenuBarState& state, std::chrono::system_clock::time_point now) {
    std::string countdown;
    if (state.countdown_to)
        countdown = countdown_text(*state.countdown_to, epoch_milliseconds(now));
    // The joined text is trimmed, not its parts, so spaces next to the countdown survive: prefix "
    // ", 90 seconds left and suffix " focus" give "1:30 focus".
    return trimmed(state.prefix + countdown + state.suffix);
}

void render(platform::App& app) {
    auto& bar = app.state<MenuBar>();
    std::string title;
    {
        // If the state cannot be locked, the item keeps the title it has.
        auto state = bar.state.lock();
        if (!state)
            return;
        title = title_text(**state, bar.now());
    }
    auto tray = app.tray(std::string(tray_id));
    if (!tray)
        return;
    // The tooltip never stays empty: with nothing to say it names the app.
    if (title.empty()) {
        (void)tray->set_title(std::nullopt);
        (void)tray->set_tooltip(app.info().product_name);
    } else {
        (void)tray->set_title(title);
        (void)tray->set_tooltip(title);
    }
}

void start_ticker(platform::App& app, std::chrono::milliseconds interval) {
    auto& bar = app.state<MenuBar>();
    // A second call keeps the running thread and its first interval; assigning a new one would
    // stop and join the old.
    if (bar.ticker_.joinable())
        return;
    try {
        // The thread holds references. `bar` owns the thread and so outlasts it, but `app` has to
        // stay alive until the thread has been joined.
        bar.ticker_ = std::jthread([&app, &bar, interval](std::stop_token stop) {
            for (;;) {
                {
                    std::unique_lock lock(bar.ticker_mutex_);
                    // The predicate is always false, so spurious wake-ups do not shorten the
                    // interval; the wait ends on the timeout or on a stop request.
                    bar.ticker_wake_.wait_for(lock, stop, interval, [] { return false; });
                }
                if (stop.stop_requested())
                    return;
                bool counting = false;
                // The lock lives only as long as this `if`, so it is free again before a render,
                // which takes it too, is posted. A failed lock counts as no countdown.
                if (auto state = bar.state.lock())
                    counting = (*state)->countdown_to.has_value();
                // Without a countdown there is nothing to redraw, and the
                // main loop is left alone entirely.
                if (counting)
                    app.run_on_main([&app] { render(app); });
                // Counted on every completed wait, with or without a countdown.
                ++bar.ticks_;
            }
        });
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

// Only the leading prefix is removed: "app:stats" reaches the pages as "stats". The result tells
// the caller whether the id was a web entry, not whether a page received it.
bool forward_action(platform::App& app, std::string_view menu_id) {
    if (!menu_id.starts_with(action_prefix))
        return false;
    // Delivery is best effort: a page that is not listening simply misses it.
    app.emit(std::string(action_event), std::string(menu_id.substr(action_prefix.size())));
    return true;
}

std::span<const std::byte> paw_icon() { return {whiskly_tray_paw, whiskly_tray_paw_end}; }

} // namespace whiskly::menu_bar
