#pragma once

#include <cstdint>
#include <string>

namespace whiskly::server {

// "2024-05-01T12:00:00.000Z": the form every time takes in the API, which
// JavaScript's Date parses as it is.
std::string iso_time(int64_t epoch_ms);

} // namespace whiskly::server
