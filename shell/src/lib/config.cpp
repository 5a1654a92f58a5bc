/*
 * Gathers the identity handed to the platform builder from build-time constants, and takes the
 * build number from the native updater's compiled settings.
 */
#include "lib/config.hpp"

#include "lib/app_icon.hpp"
#include "native_update/native_update.hpp"

namespace whiskly {

int build_number() { return native_update::compiled_settings().build_number; }

platform::AppInfo app_info() {
    return {.identifier = std::string(bundle_identifier),
            .product_name = std::string(product_name),
            .version = std::string(app_version),
            .icons = app_icon_images()};
}

} // namespace whiskly
