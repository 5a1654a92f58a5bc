/*
 * Packs three small files into an in-memory bundle and pairs it with a private store directory, so
 * one object can stand for a machine across several launches. A test may seed the saved state and
 * blobs first, call launch with the settings, limits and version it wants, then read the same
 * paths back from disk. LogCapture is independent of the store: it takes over the process's log
 * sink while it lives and collects lines under a mutex.
 */
#pragma once

// An over-the-air store in a temporary directory, with an embedded bundle of
// a few files (built at `stamp`), opened the way a launch opens it.

#include "ota/ota.hpp"
#include "platform/embedded_bundle.hpp"
#include "support/log.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace whiskly::test_support {

inline const std::string stamp = "2026-11-28T16:36:13.012Z";
inline const std::string embedded_index = "<!doctype html><title>embedded</title>";
inline const std::string embedded_logo = "<svg xmlns='http://www.w3.org/2000/svg'/>";

class OtaHome {
public:
    // image_ is filled before bundle_ takes a span over its bytes; the members must stay declared
    // in that order.
    OtaHome()
        : image_(platform::pack_bundle({{"/index.html", embedded_index},
                                        {"/assets/logo.svg", embedded_logo},
                                        {"/ota-build.json", R"({"builtAt":")" + stamp + R"("})"}})),
          bundle_(std::as_bytes(std::span(image_))) {}

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path blobs() const { return dir_ / "blobs"; }
    const platform::EmbeddedBundle& bundle() const { return bundle_; }

    // One launch of the shell on this store.
    std::shared_ptr<ota::Ota> launch(ota::Settings settings = {}, ota::Limits limits = {},
                                     std::string version = "1.0.2") const {
        // The store gets a pointer to bundle_, not a copy, so keep this object alive while the
        // returned Ota may still use it.
        return ota::Ota::open({.directory = dir_,
                               .version = std::move(version),
                               .bundle = &bundle_,
                               .settings = std::move(settings),
                               .limits = limits});
    }

    void write_state(const ota::Saved& saved) const {
        std::filesystem::create_directories(dir_);
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // when the method returns. An earlier state is replaced.
        std::ofstream(dir_ / "state.json", std::ios::binary) << *ota::write_saved(saved);
    }
    std::string state_text() const { return read(dir_ / "state.json"); }
    // A missing file reads as empty text, and whatever read_saved turns down comes back as
    // nullopt, without the reason.
    std::optional<ota::Saved> state() const {
        auto saved = ota::read_saved(state_text());
        return saved ? std::optional(std::move(*saved)) : std::nullopt;
    }

    // Puts `bytes` into the blob store under their hash; returns the hash.
    std::string add_blob(const std::string& bytes) const {
        std::filesystem::create_directories(blobs());
        const auto hash = ota::content_hash(bytes);
        std::ofstream(blobs() / hash, std::ios::binary) << bytes;
        return hash;
    }
    std::string blob(const std::string& hash) const { return read(blobs() / hash); }
    std::set<std::string> blob_names() const {
        std::set<std::string> names;
        std::error_code error;
        // With the error_code overload a missing blobs directory yields an empty set instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(blobs(), error))
            names.insert(entry.path().filename().string());
        return names;
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    TempDir home_;
    // Built from home_, which must therefore be declared first. The constructor does not create
    // this directory.
    std::filesystem::path dir_ = home_.path() / "ota";
    std::string image_;
    platform::EmbeddedBundle bundle_;
};

// The log lines written while it lives, with their levels.
class LogCapture {
public:
    LogCapture() {
        log::set_sink([this](log::Level level, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(level, std::string(line));
        });
    }
    // Installs an empty sink, not the one that was set before, so captures do not nest.
    ~LogCapture() { log::set_sink({}); }

    std::vector<std::pair<log::Level, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Only the "[ota] " lines, as "INFO [ota] ..." / "WARN [ota] ...".
    std::vector<std::string> ota_lines() const {
        std::vector<std::string> out;
        for (const auto& [level, line] : lines())
            if (line.starts_with("[ota] "))
                out.push_back(std::string(log::level_name(level)) + " " + line);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<log::Level, std::string>> lines_;
};

} // namespace whiskly::test_support
