/*
 * Runs the real embed tool as a separate process on small web directories built in a temporary
 * folder, then judges it by its exit status, its printed output and the image it leaves. A good
 * image is read back through EmbeddedBundle, so the writer and the reader are checked against each
 * other. Refused input must leave the earlier image as it was.
 */
#include "platform/embedded_bundle.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using whiskly::platform::EmbeddedBundle;
using whiskly::test_support::TempDir;

namespace {

namespace fs = std::filesystem;

// Parent folders are created first because an output stream does not make them. Empty bytes still
// produce a file, of zero length.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Run {
    // The raw result of std::system, whose encoding depends on the platform, so the tests only
    // compare it with zero.
    int status;
    std::string output;
};

Run pack(const TempDir& scratch, const fs::path& dist, const fs::path& out) {
    const fs::path log = scratch.path() / "tool.log";
    // The single quotes keep a path with spaces as one shell argument. Error output joins standard
    // output in the log, which each run overwrites, so a Run holds the messages of its own call
    // only.
    const std::string command = "'" WHISKLY_EMBED_TOOL "' '" + dist.string() + "' '" + out.string() +
                                "' >'" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return {status, read_file(log)};
}

TEST(EmbedTool, packs_every_file_under_its_path_with_a_leading_slash) {
    TempDir scratch;
    const fs::path dist = scratch.path() / "dist";
    // 72 bytes that are not valid text, with both kinds of line ending character, so any text
    // conversion on the way through the image would show.
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\x07');
    write_file(dist / "index.html", "<!doctype html>");
    write_file(dist / "desktop-widget.html", "<p>widget</p>");
    write_file(dist / "assets" / "index-3b1f.js", "console.log(1)");
    write_file(dist / "assets" / "img" / "cat.png", png);
    write_file(dist / "sounds" / "rain drops.m4a", "");
    fs::create_directories(dist / "empty-folder");
    // The "generated" folder does not exist yet, so the tool has to create it.
    const fs::path out = scratch.path() / "generated" / "bundle.bin";

    auto run = pack(scratch, dist, out);
    ASSERT_EQ(run.status, 0) << run.output;

    const std::string image = read_file(out);
    // The span only refers to the bytes of image, which is declared first and therefore outlives
    // the bundle.
    const EmbeddedBundle bundle(std::as_bytes(std::span(image)));
    // The order matters in this comparison: keys come sorted by path, not in the order the files
    // were written, and the empty folder adds none.
    EXPECT_EQ(bundle.keys(), (std::vector<std::string>{"/assets/img/cat.png", "/assets/index-3b1f.js",
                                                       "/desktop-widget.html", "/index.html",
                                                       "/sounds/rain drops.m4a"}));
    EXPECT_EQ(*bundle.file("/assets/img/cat.png"), png);
    EXPECT_EQ(*bundle.file("/sounds/rain drops.m4a"), "");
    // No key is "/" itself, so lookup has to map it to the index page.
    EXPECT_EQ(bundle.lookup("/")->media_type, "text/html");
    // No temporary file is left beside the image, whatever its name.
    std::vector<fs::path> beside(fs::directory_iterator(out.parent_path()), fs::directory_iterator{});
    EXPECT_EQ(beside, std::vector<fs::path>{out});
}

TEST(EmbedTool, refuses_a_missing_or_unbuilt_web_directory_and_keeps_the_old_image) {
    TempDir scratch;
    write_file(scratch.path() / "unbuilt" / "assets" / "app.js", "1");
    // Writing "x" below it turns index.html into a folder, so a check that the name merely exists
    // would not be enough.
    write_file(scratch.path() / "index-is-a-folder" / "index.html" / "x", "1");
    struct Case {
        const char* dist;
        const char* message;
    };
    const Case cases[] = {
        {"missing", "does not exist"},
        {"unbuilt", "has no index.html"},
        {"index-is-a-folder", "has no index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dist);
        const fs::path out = scratch.path() / "bundle.bin";
        // Written again for each case, so every refusal starts with an old image to preserve.
        write_file(out, "previous image");
        auto run = pack(scratch, scratch.path() / c.dist, out);
        EXPECT_NE(run.status, 0);
        EXPECT_THAT(run.output, ::testing::HasSubstr(c.message));
        EXPECT_EQ(read_file(out), "previous image");
    }
}

} // namespace
