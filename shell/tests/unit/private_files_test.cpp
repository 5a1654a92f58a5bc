#include "lib/config.hpp"
#include "platform/app.hpp"
#include "platform/headless/backend.hpp"
#include "support/log.hpp"
#include "support/private_dir.hpp"
#include "support/temp_dir.hpp"

#include "support/tiny_bundle.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace whiskly;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The umask most systems give their users, which lets everybody read what a
// program creates unless it says otherwise.
class UsualUmask {
public:
    UsualUmask() : previous_(::umask(022)) {}
    ~UsualUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

} // namespace

TEST(PrivateFiles, the_applications_folders_are_the_users_alone) {
    UsualUmask umask;
    test_support::TempDir home;
    auto id = std::string(bundle_identifier);
    // One folder left by an earlier version, readable by all, and one base
    // folder that belongs to the user's desktop, not to us.
    fs::create_directories(home.path() / "config" / id);
    fs::permissions(home.path() / "config" / id, fs::perms(0755));
    fs::create_directories(home.path() / "cache");
    fs::permissions(home.path() / "cache", fs::perms(0755));

    platform::headless::Backend backend(home.path());
    auto app = platform::Builder(app_info()).build(backend, test_support::tiny_bundle());
    ASSERT_TRUE(app.has_value());

    for (const char* kind : {"data", "config", "state", "cache"})
        EXPECT_EQ(mode_of(home.path() / kind / id), 0700u) << kind;
    // Base folders the shell had to create are private too; existing ones are left alone.
    EXPECT_EQ(mode_of(home.path() / "data"), 0700u);
    EXPECT_EQ(mode_of(home.path() / "cache"), 0755u);
}

TEST(PrivateFiles, the_log_is_readable_by_the_user_only) {
    UsualUmask umask;
    test_support::TempDir dir;
    auto fresh = dir.path() / "state" / "app" / "whiskly.log";
    auto old = dir.path() / "old" / "whiskly.log";
    fs::create_directories(old.parent_path());
    std::ofstream(old) << "a line from an earlier version\n";
    fs::permissions(old, fs::perms(0644));

    for (const auto& file : {fresh, old}) {
        auto sink = log::file_sink(file);
        ASSERT_TRUE(sink) << file;
        sink(log::Level::Info, "[shell] hello");
        EXPECT_EQ(mode_of(file), 0600u) << file;
        EXPECT_EQ(mode_of(file.parent_path()) & 077, 0u) << file.parent_path();
    }
    std::ifstream in(old);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "a line from an earlier version"); // appended to, not replaced
}

TEST(PrivateFiles, a_path_through_a_file_is_refused) {
    test_support::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(support::make_private_dir(dir.path() / "file"));
    EXPECT_FALSE(support::make_private_dir(dir.path() / "file" / "below"));
    EXPECT_TRUE(support::make_private_dir(dir.path() / "a" / "b"));
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
}
