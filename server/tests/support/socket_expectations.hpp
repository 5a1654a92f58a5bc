#pragma once

// Expectations on what a joined socket receives, for the tests of the
// services that push to their topic.

#include "support/ws_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string_view>

namespace whiskly::server::testing {

// The next frame is a push of `event`; its payload.
inline nlohmann::json next_push(WsClient& socket, std::string_view event) {
    const WsEvent result = socket.next(10s);
    EXPECT_EQ(result.kind, WsEvent::Kind::Frame) << result.detail;
    EXPECT_EQ(result.frame[3], event) << result.frame.dump();
    return result.frame[4];
}

// Nothing comes before the answer to a heartbeat.
inline void expect_quiet(WsClient& socket) {
    const std::string beat = socket.send(nullptr, "phoenix", "heartbeat");
    const WsEvent answer = socket.next(10s);
    EXPECT_EQ(answer.frame[1], beat) << answer.frame.dump();
}

} // namespace whiskly::server::testing
