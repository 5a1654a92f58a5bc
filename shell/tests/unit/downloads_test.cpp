/*
 * Checks how a download gets its place on disk: which folder is used, what is left of a suggested
 * file name, and how a free path is claimed. Folder and name rules run as tables of input and
 * expected value. The claiming tests work in a real temporary folder, where each claim depends on
 * the names taken before it.
 */
#include "platform/downloads.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

using namespace whiskly::platform;
using whiskly::test_support::TempDir;

namespace {

// A file that cannot be opened reads as an empty string, so only a comparison with non-empty text
// proves the file is there.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(Downloads, the_folder_is_the_configured_one_unless_it_is_missing_relative_or_the_home_folder) {
    const std::filesystem::path home = "/home/sam";
    struct Case {
        std::optional<std::string_view> configured;
        std::filesystem::path expected;
    };
    // An unset value and an empty one are separate inputs with the same fallback. The trailing
    // slash needs its own row because std::filesystem compares "/home/sam/" and "/home/sam" as
    // different paths.
    const Case cases[] = {
        {"/home/sam/Téléchargements", "/home/sam/Téléchargements"},
        {"/data/incoming", "/data/incoming"},
        {std::nullopt, "/home/sam/Downloads"},
        {"", "/home/sam/Downloads"},
        {"Downloads", "/home/sam/Downloads"},
        // user-dirs names the home folder itself for a folder the user turned off.
        {"/home/sam", "/home/sam/Downloads"},
        {"/home/sam/", "/home/sam/Downloads"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(downloads_directory(c.configured, home), c.expected)
            << (c.configured ? std::string(*c.configured) : "(none)");
}

TEST(Downloads, a_suggested_name_is_cut_to_a_plain_file_name) {
    // Both slash styles count as separators and only the last part stays, then leading dots go:
    // "../../.bashrc" gives ".bashrc", then "bashrc". Spaces are trimmed at the ends but kept
    // inside, and a name with nothing left becomes "download".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"whiskly-stamp.png", "whiskly-stamp.png"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"dir\\evil.png", "evil.png"},
        {"line\nbreak\t.png", "linebreak.png"},
        {"...", "download"},
        {"", "download"},
        {"  card  .png  ", "card  .png"},
        {"Gül's stamp.png", "Gül's stamp.png"},
    };
    for (const auto& [suggested, expected] : cases)
        EXPECT_EQ(safe_download_name(suggested), expected) << suggested;
}

TEST(Downloads, a_long_name_keeps_its_extension_and_whole_characters) {
    std::string stem;
    for (int i = 0; i < 150; ++i)
        stem += "ü"; // two bytes each
    auto name = safe_download_name(stem + ".png");
    EXPECT_LE(name.size(), 200u);
    EXPECT_TRUE(name.ends_with("ü.png")) << name;
    // The 4 bytes of ".png" leave 196 of the 200 for the stem, which is 98 whole two-byte
    // characters out of 150.
    EXPECT_EQ(name.size(), 4u + 2 * 98u);
}

TEST(Downloads, claiming_never_reuses_a_taken_name_and_creates_the_folder) {
    TempDir temp;
    auto folder = temp.path() / "Downloads";
    {
        std::ofstream kept(temp.path() / "marker");
    }
    std::set<std::filesystem::path> claimed;
    for (int i = 0; i < 3; ++i) {
        auto path = claim_download_path(folder, "stamp.png");
        ASSERT_TRUE(path) << path.error();
        // insert reports false for a path already in the set, so a repeated claim fails in the
        // round where it happens.
        EXPECT_TRUE(claimed.insert(*path).second);
        // The first picture is written before the next one is saved.
        std::ofstream(*path, std::ios::binary) << "picture " << i;
    }
    EXPECT_EQ(claimed, (std::set<std::filesystem::path>{folder / "stamp.png", folder / "stamp (1).png",
                                                        folder / "stamp (2).png"}));
    EXPECT_EQ(contents(folder / "stamp.png"), "picture 0");
    EXPECT_EQ(contents(folder / "stamp (1).png"), "picture 1");

    auto plain = claim_download_path(folder, "notes");
    ASSERT_TRUE(plain);
    // Nothing was written to the first "notes" path, so the claim alone has to take the name.
    // Without an extension the number goes at the end.
    auto again = claim_download_path(folder, "notes");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, folder / "notes (1)");
}

TEST(Downloads, a_folder_that_cannot_be_made_is_an_error) {
    TempDir temp;
    // A regular file stands where a parent folder is needed, so creating the folder below it must
    // fail.
    std::ofstream(temp.path() / "file") << "not a folder";
    auto path = claim_download_path(temp.path() / "file" / "Downloads", "stamp.png");
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().find("cannot create"), std::string::npos) << path.error();
}
