/*
 * Exercises startup from the choice of a port to a running shell, with real loopback sockets but a
 * headless platform backend in place of a window system. The port tests take three neighbouring
 * free ports, occupy some of them and look at what choose_port picks, with or without a port read
 * back from the config folder. The window tests put the main window on a made-up monitor, call
 * fit_to_screen and compare the resulting geometry or the backend's call log. The setup tests
 * configure a backend first, then hand it to run_on and inspect the exit code, calls, stored files
 * and printed errors.
 */
#include "lib/config.hpp"
#include "lib/port.hpp"
#include "lib/startup.hpp"
#include "ota/ota.hpp"
#include "platform/headless/backend.hpp"
#include "support/temp_dir.hpp"

#include "support/tiny_bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <optional>

using namespace whiskly;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::headless::make_monitor;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Holds a loopback port the way another program would.
class PortHolder {
public:
    // Binds and listens on the loopback address in one go. A failure does not throw but leaves
    // held() false, so a test has to assert held() before it relies on the port being occupied.
    explicit PortHolder(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Without SO_REUSEADDR, a connection left in TIME_WAIT on this port could make bind fail.
        // The option does not let a second socket bind the same address while another one listens
        // there, so the holder still blocks the port.
        int reuse = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Both calls have to succeed: when SO_REUSEADDR is set on both sockets, Linux lets them
        // bind the same port as long as neither listens, so bind alone would not keep others out.
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd_, 1) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    bool held() const { return held_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Three consecutive ports that nothing on the machine uses, so the tests do
// not depend on whether a real shell is running on the fixed ones. ctest runs
// each test in its own process, in parallel: every process starts its search
// at a place of its own, and the range lies below the kernel's ephemeral
// ports, so neither a sibling test nor an outgoing connection takes the ports
// between the check and the bind.
std::array<uint16_t, 3> free_triple() {
    // Slot n covers ports 20001 + 3n to 20003 + 3n, so slots never overlap and the last one, 2999,
    // ends at 29000. Process 7005 starts at slot 7005 % 3000 = 1005, which is base 23016, and
    // process 7006 at 23019. The modulo in the loop wraps the search round, so each slot is tried
    // at most once.
    constexpr unsigned first = 20001, slots = 3000;
    unsigned start = unsigned(::getpid()) % slots;
    for (unsigned i = 0; i < slots; ++i) {
        auto base = uint16_t(first + ((start + i) % slots) * 3);
        if (port_is_free(base) && port_is_free(base + 1) && port_is_free(base + 2))
            return {base, uint16_t(base + 1), uint16_t(base + 2)};
    }
    // No slot contains port 0, so a caller can tell an exhausted search by comparing ports[0] with
    // 0.
    return {0, 0, 0};
}

} // namespace

TEST(PortSelection, takes_the_first_free_preferred_port) {
    auto ports = free_triple();
    ASSERT_NE(ports[0], 0);
    EXPECT_EQ(choose_port(ports), ports[0]);

    // Both holders live to the end of the test, so choose_port has to pass over two busy entries
    // to reach the third.
    PortHolder first(ports[0]), second(ports[1]);
    ASSERT_TRUE(first.held() && second.held());
    EXPECT_EQ(choose_port(ports), ports[2]);
}

TEST(PortSelection, falls_back_to_any_free_port_when_all_preferred_are_taken) {
    auto ports = free_triple();
    PortHolder a(ports[0]), b(ports[1]), c(ports[2]);
    ASSERT_TRUE(a.held() && b.held() && c.held());
    // With the whole triple occupied, the answer must be a real port number from outside the list.
    // It must also still be free once choose_port has returned, so choose_port may not leave a
    // socket listening on it.
    auto chosen = choose_port(ports);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_NE(*chosen, 0);
    EXPECT_THAT(ports, ::testing::Not(Contains(*chosen)));
    EXPECT_TRUE(port_is_free(*chosen));
}

// A server that closes its side of a connection first, as the app server does
// when the shell quits, leaves that connection in TIME_WAIT on its port; the
// next run must still find the port free.
TEST(PortSelection, connections_of_a_run_that_ended_leave_its_port_free) {
    auto ports = free_triple();
    ASSERT_NE(ports[0], 0);
    {
        // The inner block closes the listener before the port is checked; a socket still listening
        // would make the port busy whatever became of the connection.
        PortHolder listener(ports[0]);
        ASSERT_TRUE(listener.held());
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(ports[0]);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One thread can connect before it accepts, because the kernel completes the handshake and
        // keeps the connection in the listen queue.
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const int accepted = ::accept(listener.fd(), nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        ::close(accepted);
        // A result of 0 means end of stream: the server's side has closed while the client is
        // still open. The order matters because TIME_WAIT stays with the side that closes first;
        // had the client gone first, the state would sit on its own ephemeral port and not on
        // ports[0].
        char byte;
        EXPECT_EQ(::recv(client, &byte, 1, 0), 0) << "the server's side closed first";
        ::close(client);
    }
    EXPECT_TRUE(port_is_free(ports[0]));
    EXPECT_EQ(choose_port(ports), ports[0]);
}

TEST(PortSelection, prefers_the_port_of_the_last_run_while_it_is_free) {
    auto ports = free_triple();
    ASSERT_NE(ports[0], 0);
    const auto remembered = [&](const std::string& text) {
        test_support::TempDir config;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before remembered_port reads it.
        std::ofstream(config.path() / std::string(port_file_name)) << text;
        return remembered_port(config.path());
    };
    // The remembered port is the last of the triple because list order alone would give ports[0];
    // a result of ports[2] can then be traced to the file.
    const std::string last = "{\"port\": " + std::to_string(ports[2]) + "}";
    struct Case {
        const char* name;
        std::optional<std::string> file; // nothing: a fresh install
        bool last_port_taken;
        uint16_t expected;
    };
    // Unusable content must count as no remembered port, which gives ports[0]. Several rows would
    // yield a wrong port if read loosely: with ports[2] = 20003, the value 85539 cut to 16 bits is
    // 20003 again, and so is 20003.5 without its fraction. Keys other than the port do not spoil a
    // file.
    const Case cases[] = {
        {"fresh_install", std::nullopt, false, ports[0]},
        {"last_port_free", last, false, ports[2]},
        {"last_port_taken", last, true, ports[0]},
        {"empty_file", "", false, ports[0]},
        {"truncated", "{\"port\": ", false, ports[0]},
        {"not_an_object", "[" + std::to_string(ports[2]) + "]", false, ports[0]},
        {"port_as_text", "{\"port\": \"" + std::to_string(ports[2]) + "\"}", false, ports[0]},
        {"fractional", "{\"port\": " + std::to_string(ports[2]) + ".5}", false, ports[0]},
        {"zero", "{\"port\": 0}", false, ports[0]},
        {"beyond_16_bits", "{\"port\": " + std::to_string(65536 + ports[2]) + "}", false, ports[0]},
        {"negative", "{\"port\": -" + std::to_string(ports[2]) + "}", false, ports[0]},
        {"unknown_keys_beside", "{\"v\": 2, \"port\": " + std::to_string(ports[2]) + "}", false, ports[2]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional limits the hold to one pass of the loop, so the port is released before a
        // later case expects it to be free.
        std::optional<PortHolder> holder;
        if (c.last_port_taken) {
            holder.emplace(ports[2]);
            ASSERT_TRUE(holder->held());
        }
        test_support::TempDir empty;
        auto from_file = c.file ? remembered(*c.file) : remembered_port(empty.path());
        EXPECT_EQ(choose_port(ports, from_file), c.expected);
    }
}

TEST(PortSelection, the_recorded_port_reads_back_and_replaces_the_last) {
    test_support::TempDir home;
    // Two levels below the temporary folder, so the first remember_port has to create the parent
    // folder as well.
    const auto config = home.path() / "config" / "com.lantor.whiskly.desktop";
    ASSERT_TRUE(remember_port(config, 47631)) << "creates the folder";
    EXPECT_EQ(remembered_port(config), 47631);
    ASSERT_TRUE(remember_port(config, 39001));
    EXPECT_EQ(remembered_port(config), 39001);
    // The mask leaves out the set-id and sticky bits; what remains must be read, write and search
    // for the owner and nothing for group or others.
    EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(MainWindow, opens_on_the_app_server_with_its_fixed_options) {
    auto options = main_window_options(47631);
    EXPECT_EQ(options.label, "main");
    EXPECT_EQ(options.url, "http://localhost:47631");
    EXPECT_EQ(options.title, "Whiskly");
    EXPECT_EQ(options.inner_size, (platform::LogicalSize{440, 840}));
    EXPECT_EQ(options.min_inner_size, (platform::LogicalSize{380, 640}));
    EXPECT_TRUE(options.overlay_title_bar);
    EXPECT_EQ(options.initialization_script, "window.__WHISKLY_DESKTOP_BUILD__ = 4;");
    EXPECT_EQ(options.user_agent,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
              "Gecko) Version/18.0 Safari/605.1.15");
    EXPECT_TRUE(options.focused && options.visible && options.decorations);
    // An unset position leaves the placement to the platform, which is how the fit tests below can
    // choose a start with set_default_position.
    EXPECT_FALSE(options.position.has_value());
}

// One window on one work area, measured in physical pixels. The main window's sizes are logical,
// so its height of 840 and its floor of 640 become 1680 and 1280 at scale 2. The frame height
// counts towards what must fit but is not part of the expected inner height.
struct FitCase {
    const char* name;
    uint32_t work_area_height;
    int32_t work_area_top;
    double scale;
    uint32_t frame;
    PhysicalPosition start;
    uint32_t expected_height;
    int32_t expected_y;
};

class FitToScreen : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToScreen, keeps_the_window_inside_the_work_area) {
    const auto& c = GetParam();
    platform::headless::Backend backend;
    backend.set_monitor(make_monitor(2560, 1600, c.work_area_height, c.scale, c.work_area_top));
    backend.set_frame_height(c.frame);
    backend.set_default_position(c.start);
    platform::Builder builder(app_info());
    auto app = builder.build(backend, test_support::tiny_bundle());
    ASSERT_TRUE(app);
    auto window = (*app)->create_window(main_window_options(47630));
    ASSERT_TRUE(window);

    fit_to_screen(**window);

    EXPECT_EQ((*window)->inner_size()->height, c.expected_height);
    // The width follows the scale alone, 440 at scale 1 and 880 at scale 2, since fitting changes
    // only the height.
    EXPECT_EQ((*window)->inner_size()->width, uint32_t(std::lround(440 * c.scale)));
    EXPECT_EQ((*window)->outer_position()->y, c.expected_y);
    EXPECT_EQ((*window)->outer_position()->x, c.start.x) << "never moved sideways";
}

// On 700 with a 28-pixel frame, 700 - 28 = 672 is left for the page. On 500 only 472 would be
// left, so the floor of 640 wins and the window sits at the top although its bottom sticks out. On
// 1000 the full 840 + 28 = 868 fits, but not from 400, so the top moves to 1000 - 868 = 132. The
// names become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    WorkAreas, FitToScreen,
    ::testing::Values(
        FitCase{"fits_on_900", 900, 0, 1, 28, {100, 30}, 840, 30},
        FitCase{"shrinks_on_700", 700, 0, 1, 28, {100, 30}, 672, 0},
        FitCase{"stops_at_the_floor_on_500", 500, 0, 1, 28, {100, 200}, 640, 0},
        FitCase{"moves_up_when_the_bottom_would_leave", 1000, 0, 1, 28, {100, 400}, 840, 132},
        FitCase{"respects_a_top_panel", 700, 32, 1, 28, {100, 10}, 672, 32},
        FitCase{"floor_is_1280_at_scale_2", 1000, 0, 2, 56, {0, 300}, 1280, 0},
        FitCase{"scale_2_fits_on_a_tall_screen", 1900, 0, 2, 56, {0, 0}, 1680, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the monitor or either size nothing can be computed, so neither change happens. Without
// the position the page still shrinks but is not moved. A refused resize still lets the move go
// ahead: at 840 + 28 = 868 the window is taller than the work area, so its top goes to 0 all the
// same.
TEST(FitToScreenFailures, a_failing_query_or_refused_change_skips_only_what_depends_on_it) {
    struct Case {
        const char* failing;
        bool resized;
        bool moved;
    };
    // Work area 700 with a 28-pixel frame, window top at 30: the whole fit
    // shrinks the page to 672 and moves the window up to 0.
    for (auto c : {Case{"current_monitor", false, false}, Case{"outer_size", false, false},
                   Case{"inner_size", false, false}, Case{"outer_position", true, false},
                   Case{"set_inner_size", false, true}, Case{"set_outer_position", true, false}}) {
        SCOPED_TRACE(c.failing);
        platform::headless::Backend backend;
        backend.set_monitor(make_monitor(1920, 1080, 700));
        backend.set_frame_height(28);
        backend.set_default_position({5, 30});
        platform::Builder builder(app_info());
        auto app = builder.build(backend, test_support::tiny_bundle());
        auto window = (*app)->create_window(main_window_options(47630));
        backend.window("main")->fail(c.failing);

        fit_to_screen(**window);

        auto calls = backend.calls();
        // The bool compares as 0 or 1, so true demands exactly one such call. A refused change is
        // expected to leave no entry in the log.
        EXPECT_EQ(std::ranges::count(calls, std::string("set_inner_size main 440x672")), c.resized);
        EXPECT_EQ(std::ranges::count(calls, std::string("set_outer_position main 5,0")), c.moved);
    }
}

TEST(FitToScreenFailures, no_monitor_leaves_the_window_alone) {
    platform::headless::Backend backend;
    backend.set_monitor(std::nullopt);
    platform::Builder builder(app_info());
    auto app = builder.build(backend, test_support::tiny_bundle());
    auto window = (*app)->create_window(main_window_options(47630));
    // Creating the window is logged too, so the log is emptied here; whatever it holds at the end
    // would come from fit_to_screen.
    backend.clear_calls();
    fit_to_screen(**window);
    EXPECT_TRUE(backend.calls().empty());
}

TEST(Setup, starts_the_store_and_server_before_opening_the_main_window) {
    test_support::TempDir home;
    // The backend takes its data, config and state folders from the temporary home, which keeps
    // the run away from the user's own files.
    platform::headless::Backend backend(home.path());
    backend.set_monitor(make_monitor(1920, 1080, 1050));
    auto port = choose_port(free_triple());
    ASSERT_TRUE(port);

    int code = run_on(backend, test_support::tiny_bundle(), *port);

    EXPECT_EQ(code, 0);
    EXPECT_THAT(backend.calls(),
                Contains("create_window main http://localhost:" + std::to_string(*port)));
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "data" /
                                              "com.lantor.whiskly.desktop" / "ota" / "blobs"));
    // This is checked after run_on has returned, so the server must still be listening at that
    // point.
    EXPECT_FALSE(port_is_free(*port)) << "the app server listens on the chosen port";
}

TEST(Setup, records_the_port_it_serves_on_and_warns_when_it_moved) {
    test_support::TempDir home;
    const auto config = home.path() / "config" / "com.lantor.whiskly.desktop";
    const auto log_file = home.path() / "state" / "com.lantor.whiskly.desktop" / "whiskly.log";
    // Reads the log anew on each call, because the second run adds to what the first check saw.
    const auto log_text = [&] {
        std::ifstream file(log_file);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    auto ports = free_triple();
    ASSERT_NE(ports[0], 0);

    platform::headless::Backend first(home.path());
    ASSERT_EQ(run_on(first, test_support::tiny_bundle(), ports[0]), 0);
    EXPECT_EQ(remembered_port(config), ports[0]);
    EXPECT_THAT(log_text(), Not(HasSubstr("moved"))) << "a first run has nowhere to move from";

    // A new backend on the same home acts as the next launch: it finds ports[0] on record, is told
    // to serve on ports[1], and so has a move to report.
    platform::headless::Backend second(home.path());
    ASSERT_EQ(run_on(second, test_support::tiny_bundle(), ports[1]), 0);
    EXPECT_EQ(remembered_port(config), ports[1]);
    EXPECT_THAT(log_text(), HasSubstr(" WARN [shell] the app server moved from port " +
                                      std::to_string(ports[0]) + " to port " +
                                      std::to_string(ports[1])));
}

TEST(Setup, a_port_taken_after_the_check_fails_setup_with_the_system_message) {
    test_support::TempDir home;
    auto ports = free_triple();
    // Takes the port before run_on is called with it. run_on must use the port it is given, so the
    // failed bind has to surface as exit code 1 and not as a quiet switch to another port.
    PortHolder thief(ports[0]);
    ASSERT_TRUE(thief.held());
    platform::headless::Backend backend(home.path());

    ::testing::internal::CaptureStderr();
    int code = run_on(backend, test_support::tiny_bundle(), ports[0]);
    std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, 1);
    EXPECT_THAT(printed, HasSubstr("Failed to setup app: error encountered during setup hook: "));
    EXPECT_THAT(printed, HasSubstr("in use"));
    EXPECT_EQ(backend.window("main"), nullptr) << "no window after a failed setup";
}

TEST(Setup, a_platform_that_cannot_start_stops_before_any_setup) {
    platform::headless::Backend backend;
    // Makes the build step itself fail, which is reported with a different message from a failed
    // setup hook, and the event loop is not entered.
    backend.fail_init("cannot open a display");
    ::testing::internal::CaptureStderr();
    int code = run_on(backend, test_support::tiny_bundle(), 47630);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_THAT(printed, HasSubstr("error while building the application: cannot open a display"));
    EXPECT_THAT(backend.calls(), ::testing::Not(Contains("run")));
}
