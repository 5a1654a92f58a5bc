#include "lib/config.hpp"

#include "lib/app_icon.hpp"

namespace whiskly {

platform::AppInfo app_info() {
    return {.identifier = std::string(bundle_identifier),
            .product_name = std::string(product_name),
            .version = std::string(app_version),
            .icons = app_icon_images()};
}

} // namespace whiskly
