// The event bus over real sockets: events reach every joined socket of
// their user, in order, on this node and on another node that shares the
// PostgreSQL database (a `whiskly-server serve` of its own); a session
// revoked through one node ends its sockets on the other; large events
// travel as rows that are removed a few minutes later; and a node whose
// listening connection broke listens again and has its sockets catch up.

#include "support/other_node.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using nlohmann::json;

namespace {

json ok(json response = json::object()) { return {{"status", "ok"}, {"response", std::move(response)}}; }
std::string topic_of(const SignedIn& who) { return "user:" + who.user_id; }

std::unique_ptr<WsClient> joined_socket(uint16_t port, const SignedIn& who) {
    auto socket = std::make_unique<WsClient>(port, socket_target(who.token));
    EXPECT_TRUE(socket->open()) << socket->failure();
    EXPECT_EQ(socket->join(topic_of(who)), ok());
    return socket;
}

// A payload whose event takes more than a notification may carry.
json large_payload() { return {{"kind", "snapshot"}, {"text", std::string(9000, 'x')}}; }

// The frame a joined socket receives for `event`.
json frame_of(WsClient& socket, const SignedIn& who, const realtime::Event& event) {
    return {socket.join_ref(topic_of(who)), nullptr, topic_of(who), event.name, event.payload};
}

// The next frames are exactly these events, in this order, and then nothing
// before the answer to a heartbeat.
void expect_events(WsClient& socket, const SignedIn& who, const std::vector<realtime::Event>& events) {
    for (const auto& event : events) {
        const WsEvent next = socket.next();
        ASSERT_EQ(next.kind, WsEvent::Kind::Frame) << next.detail;
        EXPECT_EQ(next.frame, frame_of(socket, who, event));
    }
    const std::string beat = socket.send(nullptr, "phoenix", "heartbeat");
    const WsEvent answer = socket.next();
    EXPECT_EQ(answer.frame, json({nullptr, beat, "phoenix", "phx_reply", ok()}));
}

void publish(const TestServer& node, const std::vector<realtime::Event>& events) {
    for (const auto& event : events) {
        const auto published = node.bus().publish(event);
        ASSERT_TRUE(published) << published.error();
    }
}

void expect_terminated(WsClient& socket, const SignedIn& who, const char* reason) {
    const WsEvent event = socket.next();
    ASSERT_EQ(event.kind, WsEvent::Kind::Frame) << event.detail;
    EXPECT_EQ(event.frame, json({socket.join_ref(topic_of(who)), nullptr, topic_of(who),
                                 "session_terminated", {{"reason", reason}}}));
    const WsEvent closed = socket.closed();
    EXPECT_EQ(closed.kind, WsEvent::Kind::Closed) << closed.detail;
    EXPECT_EQ(closed.close_code, 1000);
}

void expect_still_joined(WsClient& socket, const SignedIn& who) {
    const json op = {{"opId", "op-1"}, {"type", "no.such.type"}, {"data", json::object()}};
    EXPECT_EQ(socket.push(topic_of(who), "op", op)["response"]["code"], "BAD_REQUEST");
}

TEST(Bus, an_event_reaches_every_socket_of_its_user_in_order) {
    TestServer server;
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    const auto stranger = server.sign_in_guest("phone-2");
    auto phone_socket = joined_socket(server.port(), phone);
    auto computer_socket = joined_socket(server.port(), computer);
    auto stranger_socket = joined_socket(server.port(), stranger);

    const std::vector<realtime::Event> everyone = {
        {phone.user_id, "delta", {{"seq", 1}}, {}},
        {phone.user_id, "snapshot", large_payload(), {}},
        {phone.user_id, "delta", {{"seq", 3}}, {}},
    };
    const realtime::Event computer_only{phone.user_id, "event", {{"kind", "support-reply"}},
                                        {computer.session_id}};
    publish(server, everyone);
    publish(server, {computer_only});

    expect_events(*phone_socket, phone, everyone);
    auto computer_events = everyone;
    computer_events.push_back(computer_only);
    expect_events(*computer_socket, computer, computer_events);
    expect_events(*stranger_socket, stranger, {});
}

TEST(Bus, large_events_travel_as_rows_removed_after_a_few_minutes) {
    TestServer server;
    const auto guest = server.sign_in_guest();
    auto socket = joined_socket(server.port(), guest);
    const realtime::Event large{guest.user_id, "snapshot", large_payload(), {}};

    publish(server, {large});
    expect_events(*socket, guest, {large});
    const auto first = server.database().raw_values("bus_events");
    server.clock.advance(6 * minute_ms);
    publish(server, {large});
    expect_events(*socket, guest, {large});
    const auto second = server.database().raw_values("bus_events");
    if (!server.database().postgres()) {
        // One node hands its events over in memory.
        EXPECT_TRUE(first.empty());
        EXPECT_TRUE(second.empty());
        return;
    }
    // Each row holds id, user, body and time; the first row made way for
    // the second.
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(second.size(), 4u);
    EXPECT_NE(first, second);
}

TEST(Nodes, two_nodes_on_one_database_share_events_and_revocations) {
    TestServer a;
    if (!a.database().postgres())
        GTEST_SKIP() << "several nodes share a PostgreSQL database";
    OtherNode b(a);
    ASSERT_NE(b.port(), 0) << b.child().error_text();
    const auto phone = a.sign_in_guest("phone-1");
    const auto computer = a.pair_computer(phone, "computer-1");
    auto phone_on_a = joined_socket(a.port(), phone);
    auto computer_on_b = joined_socket(b.port(), computer);

    const std::vector<realtime::Event> events = {
        {phone.user_id, "delta", {{"seq", 1}}, {}},
        {phone.user_id, "snapshot", large_payload(), {}},
        {phone.user_id, "delta", {{"seq", 3}}, {}},
    };
    publish(a, events);
    expect_events(*computer_on_b, computer, events);
    expect_events(*phone_on_a, phone, events);

    const auto revoked =
        a.call("DELETE", "/v1/me/sessions/" + computer.session_id, std::nullopt, phone.token);
    ASSERT_EQ(revoked.status, 200u) << revoked.body;
    expect_terminated(*computer_on_b, computer, "revoked");
    expect_still_joined(*phone_on_a, phone);
}

TEST(Nodes, a_node_that_lost_its_listening_connection_listens_again_and_catches_up) {
    TestServer a;
    if (!a.database().postgres())
        GTEST_SKIP() << "several nodes share a PostgreSQL database";
    OtherNode b(a);
    ASSERT_NE(b.port(), 0) << b.child().error_text();
    const auto ended = a.sign_in_guest("phone-1");
    const auto live = a.sign_in_guest("phone-2");
    auto ended_on_b = joined_socket(b.port(), ended);
    auto live_on_b = joined_socket(b.port(), live);

    // A session ends without any node hearing of it: only checking again
    // can find out.
    ASSERT_EQ(a.database().execute("UPDATE sessions SET revoked_at = 1, revoke_reason = 'revoked' "
                                   "WHERE id = '" + ended.session_id + "'"),
              "");
    const auto terminated = a.database().raw_values(
        "(SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
        "'whiskly-server events " + std::to_string(b.child().pid()) + "') AS ended");
    ASSERT_EQ(terminated, std::vector<std::string>{"t"}) << "node B's listening connection";

    EXPECT_TRUE(b.child().read_until("[bus] listening again")) << b.child().error_text();
    expect_terminated(*ended_on_b, ended, "revoked");
    expect_still_joined(*live_on_b, live);
    // And B hears what is published from then on.
    const realtime::Event event{live.user_id, "delta", {{"seq", 9}}, {}};
    publish(a, {event});
    expect_events(*live_on_b, live, {event});
}

} // namespace
