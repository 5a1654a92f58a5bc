// Crash safety of the over-the-air store. A driver process runs launches,
// checks, downloads and applies against a loopback update service without
// end, and is killed with SIGKILL at random moments. After every kill the
// store must load as the next launch finds it: "state.json" readable (or not
// yet there), every blob holding exactly the bytes its name promises, and
// every file of the bundle served complete.
//
//   whiskly_ota_crash_tests [--kills=N] [--seed=S] [gtest options]
//
// The seed of a run is printed, so that a failing run can be repeated.

#include "app_server/app_server.hpp"
#include "ota/ota.hpp"
#include "platform/embedded_bundle.hpp"
#include "support/fake_update_service.hpp"
#include "support/ota_home.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

extern char** environ;

using namespace whiskly;
using namespace whiskly::test_support;

namespace {

int kills = 30;
uint64_t seed = std::random_device{}();

const std::string logo = "<svg xmlns='http://www.w3.org/2000/svg'/>";

const platform::EmbeddedBundle& embedded() {
    static const std::string image = platform::pack_bundle(
        {{"/index.html", "<!doctype html><title>embedded</title>"},
         {"/assets/logo.svg", logo},
         {"/ota-build.json", R"({"builtAt":"2026-11-28T16:36:13.012Z"})"}});
    static const platform::EmbeddedBundle bundle(std::as_bytes(std::span(image)));
    return bundle;
}

ota::Ota::Environment environment(const std::filesystem::path& directory, const std::string& base_url) {
    return {.directory = directory,
            .version = "1.0.2",
            .bundle = &embedded(),
            .settings = {.base_url = base_url, .public_key_pem = test_key("ota", false)},
            .limits = {}};
}

// The driver: launch after launch, each going as far as it gets.
[[noreturn]] void drive(const std::filesystem::path& directory, const std::string& base_url, uint64_t driver_seed) {
    std::mt19937_64 random(driver_seed);
    while (true) {
        auto ota = ota::Ota::open(environment(directory, base_url));
        if (random() % 2)
            (void)ota->boot_ok();
        const auto answer = ota->check();
        if (answer == "update")
            (void)ota->download(embedded());
        // Sometimes the page gives up waiting, and the next launch activates.
        if (random() % 4 != 0)
            (void)ota->apply();
    }
}

// A service that has a new bundle almost every time it is asked, with one
// large file to make writes take a while, files that repeat across
// bundles, and now and then a rollback or nothing new.
class ChangingService {
public:
    ChangingService()
        : server_([this](const TestRequest& request) { return answer(request); }) {}

    std::string base_url() const { return server_.url("/ota"); }

private:
    TestReply answer(const TestRequest& request) {
        std::lock_guard lock(mutex_);
        if (request.target.starts_with("/assets/")) {
            auto found = assets_.find(request.target.substr(8));
            if (found == assets_.end())
                return {.status = 404, .headers = {}, .body = ""};
            return {.status = 200, .headers = {}, .body = found->second};
        }
        const uint64_t k = ++generation_;
        if (k % 9 == 0)
            return {.status = 200, .headers = {{"x-ota-status", "rollback"}}, .body = ""};
        if (k % 7 == 0)
            return {.status = 200, .headers = {{"x-ota-status", "no-update"}}, .body = ""};
        const std::string& big = large_file(k % 5);
        const std::vector<BundleFile> files = {{"index.html", "<!doctype html><title>bundle " + std::to_string(k) + "</title>"},
                                               {"assets/big.bin", big},
                                               {"assets/style.css", "body { margin: 0 }"},
                                               {"assets/logo.svg", logo},
                                               {"assets/copy.css", "body { margin: 0 }"}};
        nlohmann::json assets = nlohmann::json::array();
        for (const auto& file : files) {
            const auto hash = ota::content_hash(file.bytes);
            assets_[hash] = file.bytes;
            assets.push_back({{"key", file.key}, {"url", server_.url("/assets/" + hash)}, {"hash", hash}});
        }
        const auto body = nlohmann::json{{"id", "bundle-" + std::to_string(k)},
                                         {"createdAt", "2026-12-01T10:00:00.000Z"},
                                         {"runtimeVersion", "1.0.2"},
                                         {"assets", assets},
                                         {"extra", {{"otaNumber", k}}}}
                              .dump();
        return {.status = 200,
                .headers = {{"x-ota-status", "update"}, {"x-ota-signature", signature_header(body)}},
                .body = body};
    }

    // Five different large files, each in many bundles.
    const std::string& large_file(uint64_t which) {
        auto& bytes = large_[which];
        if (bytes.empty()) {
            std::mt19937_64 random(which);
            bytes.resize(1 << 20);
            for (auto& c : bytes)
                c = char(random());
        }
        return bytes;
    }

    std::mutex mutex_;
    uint64_t generation_ = 0;
    std::map<uint64_t, std::string> large_;
    std::map<std::string, std::string> assets_;
    HttpTestServer server_;
};

pid_t spawn_driver(const std::filesystem::path& directory, const std::string& base_url, uint64_t driver_seed) {
    const std::string seed_text = std::to_string(driver_seed);
    const char* argv[] = {"whiskly_ota_crash_tests", "--driver", directory.c_str(), base_url.c_str(),
                          seed_text.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    return pid;
}

// What a launch after the kill must find.
void expect_a_whole_store(const std::filesystem::path& directory, const std::string& base_url, int kill) {
    SCOPED_TRACE("after kill " + std::to_string(kill));
    const auto state = directory / "state.json";
    if (std::filesystem::exists(state))
        EXPECT_TRUE(ota::read_saved(OtaHome::read(state))) << OtaHome::read(state);

    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory / "blobs", error)) {
        const auto name = entry.path().filename().string();
        if (ota::valid_content_hash(name))
            EXPECT_EQ(ota::content_hash(OtaHome::read(entry.path())), name) << "a blob with other bytes";
        else
            EXPECT_NE(name.find(".tmp-"), std::string::npos) << "only temporaries have other names: " << name;
    }

    auto ota = ota::Ota::open(environment(directory, base_url));
    const auto saved = ota->saved();
    for (const auto* update : {&saved.current, &saved.pending})
        if (*update)
            for (const auto& [key, file] : (*update)->files)
                if (!file.embedded)
                    EXPECT_EQ(ota::content_hash(OtaHome::read(ota->blob_directory() / file.hash)), file.hash)
                        << key << " of " << (*update)->id << " is missing or incomplete";
    std::optional<ota::Update> served;
    {
        std::shared_lock lock(ota->running()->lock);
        served = ota->running()->update;
    }
    if (!served)
        return;
    for (const auto& [key, file] : served->files) {
        const auto response = app_server::respond(*ota->running(), ota->blob_directory(), embedded(), "/" + key);
        ASSERT_EQ(response.status, 200u) << key;
        EXPECT_EQ(ota::content_hash(*response.body), file.hash) << key << " is not served whole";
    }
}

} // namespace

TEST(OtaCrash, a_kill_at_any_moment_leaves_a_store_that_loads_whole) {
    std::printf("%d kills, seed %llu\n", kills, static_cast<unsigned long long>(seed));
    ChangingService service;
    TempDir home;
    const auto directory = home.path() / "ota";
    std::mt19937_64 random(seed);
    // Most cycles of the driver take a few tens of milliseconds; the kills
    // are spread over more than one so that every step is hit.
    std::uniform_int_distribution<int> delay_us(0, 80000);
    for (int kill = 1; kill <= kills; ++kill) {
        const pid_t driver = spawn_driver(directory, service.base_url(), random());
        ASSERT_GT(driver, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(driver, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(driver, &status, 0), driver);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the driver stopped by itself";
        expect_a_whole_store(directory, service.base_url(), kill);
        if (HasFailure())
            return;
    }
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--driver") == 0)
        drive(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--kills=", 8) == 0)
            kills = std::atoi(argv[i] + 8);
        else if (std::strncmp(argv[i], "--seed=", 7) == 0)
            seed = std::strtoull(argv[i] + 7, nullptr, 10);
        else
            rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    ::testing::InitGoogleTest(&count, rest.data());
    return RUN_ALL_TESTS();
}
