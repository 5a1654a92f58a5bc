#pragma once

#include <webkit2/webkit2.h>

namespace whiskly::platform::gtk {

// Saves every download a page of `context` starts (an <a download> of a
// picture the page drew) in the user's downloads folder under a name no
// existing file has. WebKitGTK would otherwise fall back to the home folder
// when no downloads folder is configured, and refuse a name already taken.
void save_downloads_to_the_downloads_folder(WebKitWebContext* context);

} // namespace whiskly::platform::gtk
