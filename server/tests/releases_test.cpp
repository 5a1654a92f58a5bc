// The release host: publishing signed packages and serving them to shells.

#include "releases/releases.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <fstream>
#include <iterator>

using namespace whiskly::server;
using namespace whiskly::server::testing;
namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged, so they can be compared with what was written. A file that can't be
// opened reads as an empty string.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent directories and replaces what the file held. The stream is a temporary,
// so the bytes are flushed and the file is closed when the statement ends, before any code under
// test opens it.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A .minisig text with the given trusted comment. The service reads only the
// comment; the shells check the signature lines.
std::string minisig(const std::string& trusted_comment) {
    return "untrusted comment: signature from minisign secret key\n"
           "RUQAAAAAAAAAAA==\n"
           "trusted comment: " + trusted_comment + "\n"
           "AAAAAAAAAAAA\n";
}

// Asks the host directly, without a server or a socket. The host name given here is the one that
// addresses in the description are built from when no public URL is set.
releases::Reply ask(const releases::Host& host, std::string_view path, std::string_view method = "GET") {
    return host.handle({.method = method, .path = path, .host = "127.0.0.1:47700", .own_origin = ""});
}

} // namespace

// Goes from publishing to what a shell would fetch, then publishes a second release over the
// first.
TEST(Releases, a_published_release_is_described_with_its_package_address_and_signature) {
    TempDir dir;
    const fs::path package = dir / "whiskly.tar.gz";
    write(package, "gzip bytes");
    // The version is one of several fields separated by tabs, so it has to be found among them and
    // not only at the start.
    const std::string signature = minisig("timestamp:1766300000\tversion:1.0.3+5");
    auto published = releases::publish_release(dir / "releases", package, "1.0.3+5", signature,
                                               "Purrs louder.", "2026-12-21T08:00:00.000Z");
    ASSERT_TRUE(published) << published.error();
    // The name is made from the version and the platform, whatever the package was called before.
    EXPECT_EQ(published->file, "whiskly-1.0.3+5-linux-x86_64.tar.gz");

    // Without a public URL the package address starts with the host of the request; with one, it
    // starts with that URL instead. The rest of the address is the same in both.
    for (const auto& [public_url, base] :
         {std::pair<std::optional<std::string>, std::string>{std::nullopt, "http://127.0.0.1:47700"},
          {"https://downloads.example.org", "https://downloads.example.org"}}) {
        SCOPED_TRACE(base);
        releases::Host host({.directory = dir / "releases", .public_url = public_url});
        const auto described = ask(host, "/whiskly/desktop/latest.json");
        ASSERT_EQ(described.status, 200u) << described.body;
        // The whole document is compared, so a field added to the description or missing from it
        // fails here. The signature must come through unchanged, line breaks included.
        EXPECT_EQ(nlohmann::json::parse(described.body),
                  (nlohmann::json{{"version", "1.0.3+5"},
                                  {"notes", "Purrs louder."},
                                  {"date", "2026-12-21T08:00:00.000Z"},
                                  {"packages",
                                   {{"linux-x86_64",
                                     {{"url", base + "/whiskly/desktop/whiskly-1.0.3+5-linux-x86_64.tar.gz"},
                                      {"minisig", signature}}}}}}));
        const auto served = ask(host, "/whiskly/desktop/whiskly-1.0.3+5-linux-x86_64.tar.gz");
        ASSERT_EQ(served.status, 200u);
        // The reply names a file and does not hold its bytes, so the content is read from there.
        ASSERT_TRUE(served.file);
        EXPECT_EQ(contents(*served.file), "gzip bytes");
    }

    // A newer release replaces the description; the older package stays for
    // shells that are downloading it right now.
    write(package, "newer gzip bytes");
    ASSERT_TRUE(releases::publish_release(dir / "releases", package, "1.0.4+6",
                                          minisig("version:1.0.4+6"), "", "2026-12-22T08:00:00.000Z"));
    releases::Host host({.directory = dir / "releases"});
    EXPECT_EQ(nlohmann::json::parse(ask(host, "/whiskly/desktop/latest.json").body)["version"], "1.0.4+6");
    // The older version is no longer in latest.json but can still be fetched by its full name.
    EXPECT_EQ(ask(host, "/whiskly/desktop/whiskly-1.0.3+5-linux-x86_64.tar.gz").status, 200u);
}

// Each row has one fault and its exact message. Where the version is at fault the signature names
// that same version, so the signature can't be the cause. 18446744073709551616 is 2 to the power
// of 64, one more than an unsigned 64-bit build number can hold. The row signed for 1.0.3+50
// guards against a comparison by prefix, which would accept it for 1.0.3+5. The row with "../../"
// matters because the version becomes part of a file name.
TEST(Releases, publishing_refuses_a_version_without_a_build_number_or_signed_for_another) {
    TempDir dir;
    const fs::path package = dir / "whiskly.tar.gz";
    write(package, "gzip bytes");
    struct Case {
        const char* version;
        std::string signature;
        const char* error;
    };
    for (const auto& c : {
             Case{"1.0.3", minisig("version:1.0.3"),
                  "the version 1.0.3 has no build number: give it as build metadata, such as 1.0.3+5"},
             Case{"1.0.3+x", minisig("version:1.0.3+x"),
                  "the version 1.0.3+x has no build number: give it as build metadata, such as 1.0.3+5"},
             Case{"1.0.3+18446744073709551616", minisig("version:1.0.3+18446744073709551616"),
                  "the version 1.0.3+18446744073709551616 has no build number: give it as build "
                  "metadata, such as 1.0.3+5"},
             Case{"../../1.0.3+5", minisig("version:../../1.0.3+5"),
                  "the version \"../../1.0.3+5\" is not a semantic version"},
             Case{"1.0.3+9", minisig("timestamp:1\tversion:1.0.3+5"),
                  "the signature's trusted comment \"timestamp:1\tversion:1.0.3+5\" does not name "
                  "version:1.0.3+9: the package was signed for another version"},
             Case{"1.0.3+5", minisig("version:1.0.3+50"),
                  "the signature's trusted comment \"version:1.0.3+50\" does not name version:1.0.3+5: "
                  "the package was signed for another version"},
             Case{"1.0.3+5", "version:1.0.3+5\n", "the signature is not a minisign signature file"},
         }) {
        SCOPED_TRACE(c.version);
        const auto published =
            releases::publish_release(dir / "releases", package, c.version, c.signature, "", "");
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error(), c.error);
    }
    // All rows publish into the same directory, so a description left behind by any one of the
    // refusals would show up here.
    EXPECT_FALSE(fs::exists(dir / "releases" / "latest.json"));
    // The version and the signature are good this time, and just the package is missing.
    EXPECT_FALSE(releases::publish_release(dir / "releases", dir / "missing.tar.gz", "1.0.3+5",
                                           minisig("version:1.0.3+5"), "", ""));
}

// The files are written by hand, without publishing, so there is a package but no description.
// That is why latest.json is a 404 in the first row.
TEST(Releases, only_the_description_and_published_packages_are_served) {
    TempDir dir;
    write(dir / "releases" / "whiskly-1.0.3+5-linux-x86_64.tar.gz", "package");
    // Stands for a package whose copy has not finished; its name starts with a dot, and asking for
    // it by that exact name must not deliver it.
    write(dir / "releases" / ".whiskly.tar.gz.tmp-1", "half written");
    // Lies exactly where "../secret.txt" would lead. The file exists, so a 404 for that path means
    // it was refused and not just missing.
    write(dir / "secret.txt", "secret");
    releases::Host host({.directory = dir / "releases"});
    struct Case {
        const char* method;
        const char* path;
        unsigned status;
    };
    // Another method on an existing package is a 405, while a name that may not be served gets the
    // same 404 as one that does not exist, so the reply does not give away what is there.
    for (const auto& c : {
             Case{"GET", "/whiskly/desktop/latest.json", 404},
             Case{"GET", "/whiskly/desktop/whiskly-1.0.3+5-linux-x86_64.tar.gz", 200},
             Case{"HEAD", "/whiskly/desktop/whiskly-1.0.3+5-linux-x86_64.tar.gz", 200},
             Case{"POST", "/whiskly/desktop/whiskly-1.0.3+5-linux-x86_64.tar.gz", 405},
             Case{"GET", "/whiskly/desktop/../secret.txt", 404},
             Case{"GET", "/whiskly/desktop/..", 404},
             Case{"GET", "/whiskly/desktop/.whiskly.tar.gz.tmp-1", 404},
             Case{"GET", "/whiskly/desktop/", 404},
             Case{"GET", "/whiskly/desktop/missing.tar.gz", 404},
             Case{"GET", "/whiskly/index.html", 404},
         }) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(ask(host, c.path, c.method).status, c.status);
    }
    // A host without a directory has nothing to publish and says so with a 404.
    releases::Host none({});
    EXPECT_EQ(ask(none, "/whiskly/desktop/latest.json").status, 404u);
}

// Runs the real program twice over, once to publish and once to serve. The two share nothing but
// the --data directory.
TEST(ReleasesCli, a_release_published_from_the_command_line_is_served_and_never_the_web_app) {
    TempDir dir;
    write(dir / "web" / "index.html", "<!doctype html><title>browser edition</title>");
    const fs::path package = dir / "whiskly-1.0.3+5.tar.gz";
    // A body of 300,000 bytes, so that the transfer below is checked with more than a few bytes.
    write(package, std::string(300000, 'p'));
    write(dir / "whiskly-1.0.3+5.tar.gz.minisig", minisig("version:1.0.3+5"));
    write(dir / "old.minisig", minisig("version:1.0.3+4"));
    const std::string data = (dir / "data").string();

    // An older signature under a new version number is refused, so a package can't be relabelled
    // on the command line either.
    const auto relabelled = run_binary({"publish-release", package.string(), "--version", "1.0.3+9",
                                        "--signature", (dir / "old.minisig").string(), "--data", data});
    EXPECT_EQ(relabelled.exit_code, 1);
    EXPECT_NE(relabelled.err.find("signed for another version"), std::string::npos) << relabelled.err;
    const auto without_build = run_binary({"publish-release", package.string(), "--version", "1.0.3",
                                           "--signature", (dir / "old.minisig").string(), "--data", data});
    EXPECT_EQ(without_build.exit_code, 1);
    EXPECT_NE(without_build.err.find("has no build number"), std::string::npos) << without_build.err;
    // Leaving out --signature is an error in the command itself and exits with 2, where a release
    // that was examined and refused exits with 1.
    EXPECT_EQ(run_binary({"publish-release", package.string(), "--version", "1.0.3+5", "--data", data})
                  .exit_code,
              2);

    const auto published =
        run_binary({"publish-release", package.string(), "--version", "1.0.3+5", "--signature",
                    (dir / "whiskly-1.0.3+5.tar.gz.minisig").string(), "--notes", "Purrs louder.",
                    "--data", data});
    ASSERT_EQ(published.exit_code, 0) << published.err;
    // The build number is taken from the metadata after the plus sign.
    EXPECT_NE(published.out.find("published the release 1.0.3+5 (build 5)"), std::string::npos)
        << published.out;

    // Port 0 lets the system choose a free port, so that tests can run side by side. The chosen
    // one is learned from the child, and 0 below means that it never began to listen.
    Child serve({"serve", "--listen", "127.0.0.1:0", "--data", data, "--web", (dir / "web").string()});
    const uint16_t port = serve.listening_port();
    ASSERT_NE(port, 0) << serve.error_text();
    const auto described = request(port, "GET", "/whiskly/desktop/latest.json");
    ASSERT_EQ(described.status, 200u) << described.body;
    const auto entry = described.json()["packages"]["linux-x86_64"];
    const std::string url = entry["url"].get<std::string>();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // The address in the description must lead back to this very server. The origin is then cut
    // off, because request() takes the port and the path separately.
    ASSERT_EQ(url.substr(0, origin.size()), origin);
    EXPECT_EQ(entry["minisig"], minisig("version:1.0.3+5"));
    EXPECT_EQ(described.json()["notes"], "Purrs louder.");
    const auto served = request(port, "GET", url.substr(origin.size()));
    EXPECT_EQ(served.status, 200u);
    EXPECT_EQ(served.body, contents(package));
    EXPECT_EQ(served.header("content-length"), "300000");
    // The server also has a web app that answers routes it does not know. Below /whiskly that must
    // not happen: a shell would get an HTML page with status 200 in place of a package.
    for (const char* path : {"/whiskly/desktop/unknown.tar.gz", "/whiskly/desktop/", "/whiskly"}) {
        SCOPED_TRACE(path);
        const auto missing = request(port, "GET", path);
        EXPECT_EQ(missing.status, 404u);
        EXPECT_EQ(missing.body.find("browser edition"), std::string::npos);
    }
    EXPECT_EQ(request(port, "GET", "/some/route").body.find("browser edition") != std::string::npos, true)
        << "the web app still answers its own routes";
    // A request to terminate ends the server in an orderly way, with exit code 0 and not by the
    // signal.
    serve.signal(SIGTERM);
    EXPECT_EQ(serve.wait(), 0) << serve.error_text();
}
