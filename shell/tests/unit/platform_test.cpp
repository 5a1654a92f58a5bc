/*
 * Exercises the application layer on a headless backend, so that windows, directories and the
 * event loop can be tested without a display. Most tests fill a Builder, turn it into an App with
 * build_app, then act on the App or the Backend and look at the effect on the other. The backend
 * is declared ahead of the app, so it is destroyed after the app built on it. The WorkerPool tests
 * need neither and use a pool directly.
 */
#include "lib/config.hpp"
#include "platform/app.hpp"
#include "platform/headless/backend.hpp"
#include "support/temp_dir.hpp"

#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

using namespace whiskly;
using namespace whiskly::platform;
using ::testing::ElementsAre;

namespace {

struct Counter {
    int value = 0;
};
struct Unregistered {};

// The default builder serves tests that need no hooks or state of their own; the others fill one
// first and move it in.
std::unique_ptr<App> build_app(headless::Backend& backend, Builder builder = Builder(app_info())) {
    auto app = builder.build(backend, test_support::tiny_bundle());
    EXPECT_TRUE(app.has_value());
    return std::move(*app);
}

} // namespace

TEST(StateRegistry, hands_out_the_one_registered_object_by_type) {
    headless::Backend backend;
    Builder builder(app_info());
    builder.manage(std::make_shared<Counter>(Counter{41}));
    auto app = build_app(backend, std::move(builder));
    // state() gives a reference to the shared object, so 41 + 1 is seen by the next lookup as 42.
    // A copy would still read 41 there.
    app->state<Counter>().value += 1;
    EXPECT_EQ(app->state<Counter>().value, 42);
    EXPECT_EQ(app->state_handle<Counter>().get(), &app->state<Counter>());
}

TEST(StateRegistryDeathTest, a_second_registration_or_a_missing_lookup_stops_the_process) {
    // This style runs the test binary again for each death statement instead of only forking,
    // which holds up when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    headless::Backend backend;
    auto app = build_app(backend);
    app->manage(std::make_shared<Counter>());
    // The statement runs in a child process, so the parent's app still has its single Counter and
    // carries on to the next check.
    EXPECT_DEATH(app->manage(std::make_shared<Counter>()), "already managed");
    // The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(app->state<Unregistered>(), "state\\(\\) called before manage\\(\\)");
}

TEST(WorkerPool, runs_tasks_at_the_same_time) {
    WorkerPool pool(2);
    std::latch both_running(2);
    std::atomic<int> finished = 0;
    // Each task waits for the other: this only completes if two run at once.
    for (int i = 0; i < 2; ++i)
        pool.post([&] {
            // With tasks run one after another, the first would wait here for ever, so a
            // regression shows up as a hang and not as a failed expectation.
            both_running.arrive_and_wait();
            ++finished;
        });
    // The tasks refer to the latch and the counter, which are declared after the pool and thus
    // destroyed before it. The wait makes sure no task still uses them.
    pool.wait_idle();
    EXPECT_EQ(finished, 2);
}

TEST(WorkerPool, a_throwing_task_does_not_stop_the_others) {
    // With a single worker the second task gets its turn only if the pool survives the exception
    // of the first.
    WorkerPool pool(1);
    std::atomic<bool> ran = false;
    pool.post([] { throw std::runtime_error("boom"); });
    pool.post([&] { ran = true; });
    pool.wait_idle();
    EXPECT_TRUE(ran);
}

TEST(Directories, are_named_after_the_bundle_identifier) {
    test_support::TempDir root;
    headless::Backend backend(root.path());
    auto app = build_app(backend);
    EXPECT_EQ(*app->data_dir(), root.path() / "data" / "com.lantor.whiskly.desktop");
    EXPECT_EQ(*app->config_dir(), root.path() / "config" / "com.lantor.whiskly.desktop");
    EXPECT_EQ(*app->state_dir(), root.path() / "state" / "com.lantor.whiskly.desktop");

    // Building succeeds without any directories; the lack shows only when one is asked for.
    headless::Backend homeless;
    homeless.set_no_directories();
    EXPECT_FALSE(build_app(homeless)->data_dir().has_value());
}

TEST(Windows, labels_are_unique_and_a_destroyed_window_is_forgotten) {
    headless::Backend backend;
    auto app = build_app(backend);
    WindowOptions options;
    options.label = "widget-cat";
    ASSERT_TRUE(app->create_window(options));
    auto again = app->create_window(options);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a window with label `widget-cat` already exists");

    // No event hook is set here, so the close goes through within this call, without pumping the
    // loop, and the lookup below finds nothing.
    backend.window("widget-cat")->request_close();
    EXPECT_EQ(app->window("widget-cat"), nullptr);
    EXPECT_TRUE(app->create_window(options)) << "the label is free again";
}

TEST(Windows, the_window_event_hook_can_prevent_a_close) {
    headless::Backend backend;
    Builder builder(app_info());
    // The hook keeps a reference to this list, so it is declared before the app that holds the
    // hook.
    std::vector<std::string> seen;
    builder.on_window_event([&](App&, Window& window, const WindowEvent& event) {
        if (std::holds_alternative<window_event::CloseRequested>(event)) {
            seen.push_back("close " + window.label());
            return window.label() == "main" ? CloseDecision::Prevent : CloseDecision::Proceed;
        }
        // Recorded to show that a prevented close is not followed by destruction: "destroyed main"
        // must be missing from the list.
        if (std::holds_alternative<window_event::Destroyed>(event))
            seen.push_back("destroyed " + window.label());
        return CloseDecision::Proceed;
    });
    auto app = build_app(backend, std::move(builder));
    WindowOptions main, other;
    main.label = "main";
    other.label = "widget-today";
    ASSERT_TRUE(app->create_window(main) && app->create_window(other));

    backend.window("main")->request_close();
    backend.window("widget-today")->request_close();

    EXPECT_THAT(seen, ElementsAre("close main", "close widget-today", "destroyed widget-today"));
    EXPECT_NE(app->window("main"), nullptr);
    EXPECT_EQ(app->window("widget-today"), nullptr);
}

TEST(EventLoop, run_on_main_from_another_thread_runs_on_the_loop) {
    headless::Backend backend;
    auto app = build_app(backend);
    std::thread::id loop_thread = std::this_thread::get_id(), ran_on;
    // Joining first means the callback is already handed over when it is checked below, so its
    // absence is no matter of timing.
    std::thread([&] { app->run_on_main([&] { ran_on = std::this_thread::get_id(); }); }).join();
    // A default thread id stands for no thread: the callback is queued but has not run yet.
    EXPECT_EQ(ran_on, std::thread::id());
    backend.pump();
    EXPECT_EQ(ran_on, loop_thread);
}

TEST(EventLoop, a_failing_setup_stops_with_the_setup_failure_message) {
    headless::Backend backend;
    Builder builder(app_info());
    builder.setup([](App&) -> Status { return std::unexpected("Address already in use"); });
    // Building still succeeds. The setup error comes out of run, as a message on standard error
    // and exit code 1.
    auto app = build_app(backend, std::move(builder));
    ::testing::internal::CaptureStderr();
    int code = run(*app, {});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to setup app: error encountered during setup hook: Address already in use\n");
    EXPECT_EQ(code, 1);
}
