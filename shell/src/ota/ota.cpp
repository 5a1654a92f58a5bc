#include "ota/ota.hpp"

#include "platform/app.hpp"

#include <system_error>

namespace whiskly::ota {

Ota::Ota(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::shared_ptr<Ota> Ota::load(platform::App& app) {
    auto data = app.data_dir();
    std::filesystem::path directory;
    if (data) {
        directory = *data / "ota";
    } else {
        std::error_code ignored;
        directory = std::filesystem::temp_directory_path(ignored) / "whiskly-ota";
    }
    // A failure here surfaces later, from the operation that needs the folder.
    std::error_code ignored;
    std::filesystem::create_directories(directory / "blobs", ignored);
    return std::make_shared<Ota>(std::move(directory));
}

} // namespace whiskly::ota
