/*
 * Checks how the command line is read and what a hidden launch does. parse_launch turns the
 * arguments into a Launch value or an error, and run_on then performs the whole start-up on a
 * headless backend, whose call record shows what happened and in which order.
 */
#include "lib/launch.hpp"
#include "lib/startup.hpp"
#include "platform/headless/backend.hpp"

#include "support/temp_dir.hpp"
#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace whiskly;
using namespace whiskly::platform;
using ::testing::HasSubstr;

namespace {
constexpr uint16_t port = 47631;
} // namespace

TEST(Launch, reads_the_two_options_and_refuses_anything_else) {
    using Args = std::vector<std::string_view>;
    EXPECT_EQ(parse_launch(Args{}), Launch::Shown);
    EXPECT_EQ(parse_launch(Args{"--hidden"}), Launch::Hidden);
    EXPECT_EQ(parse_launch(Args{"--quit"}), Launch::Quit);
    // At most one option is taken, so even two valid ones together are refused, and a single empty
    // argument is not the same as no arguments.
    for (const Args& refused : {Args{"--hide"}, Args{"hidden"}, Args{"--hidden", "--quit"},
                                Args{"--hidden", "extra"}, Args{""}}) {
        auto launch = parse_launch(refused);
        ASSERT_FALSE(launch) << testing::PrintToString(refused);
        // The error has to name both options, so that whoever mistyped one learns what is
        // accepted.
        EXPECT_THAT(launch.error(), HasSubstr("--hidden"));
        EXPECT_THAT(launch.error(), HasSubstr("--quit"));
    }
}

TEST(HiddenLaunch, opens_the_main_window_out_of_sight_with_the_paw_in_the_tray) {
    test_support::TempDir home;
    // The backend gets a temporary home directory, which keeps the run apart from the user's own
    // files.
    headless::Backend backend(home.path());
    ASSERT_EQ(run_on(backend, test_support::tiny_bundle(), port, Launch::Hidden), 0);

    // The page still runs (the tray's countdown and the widgets come from it); the window
    // is only kept out of sight, as after closing it, until a launch or the tray brings it.
    auto calls = backend.calls();
    // The searches below start from this entry, so hiding, the policy change and the tray must all
    // come after the window was created.
    auto created = std::ranges::find(calls, "create_window main http://localhost:" + std::to_string(port));
    ASSERT_NE(created, calls.end());
    EXPECT_NE(std::find(created, calls.end(), "hide main"), calls.end());
    EXPECT_NE(std::find(created, calls.end(), "activation_policy accessory"), calls.end());
    EXPECT_NE(std::find(created, calls.end(), "create_tray main-tray"), calls.end());
    // Searched from the very beginning, because the window must not appear or take focus at any
    // moment, not even before it is hidden.
    EXPECT_EQ(std::ranges::find(calls, "show main"), calls.end());
    EXPECT_EQ(std::ranges::find(calls, "set_focus main"), calls.end());
}
