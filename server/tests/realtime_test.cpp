// The realtime channel over real sockets: joining, heartbeats, pushes,
// leaving, malformed frames, rate limits, the per-user cap, sessions that
// end while their sockets are open, and stopping.

#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

using namespace whiskly::server;
using namespace whiskly::server::testing;
using nlohmann::json;

namespace {

// The payload of a successful reply. The default is an empty object and not null, because the
// tests compare whole payloads and the two are not equal in JSON.
json ok(json response = json::object()) { return {{"status", "ok"}, {"response", std::move(response)}}; }
// The payload of a refused join, or of a push to a topic the socket has not joined. Errors from an
// operation look different: they carry a "code" instead of a "reason".
json refused(const char* reason) { return {{"status", "error"}, {"response", {{"reason", reason}}}}; }
// The topic belongs to the user and not to the session, so a phone and the computers paired with
// it join the same one.
std::string topic_of(const SignedIn& who) { return "user:" + who.user_id; }

// An operation no feature answers: its reply shows a joined channel.
const json unknown_op = {{"opId", "op-1"}, {"type", "no.such.type"}, {"data", json::object()}};

// Opens a socket and joins the user's own topic. ASSERT_ macros need a function that returns void,
// so a failure is only recorded here and the socket is returned all the same.
std::unique_ptr<WsClient> joined_socket(const TestServer& server, const SignedIn& who) {
    auto socket = server.socket(who.token);
    EXPECT_TRUE(socket->open()) << socket->failure();
    EXPECT_EQ(socket->join(topic_of(who)), ok());
    return socket;
}

// Tells a joined socket from an open one: on a joined topic the unknown operation gets
// BAD_REQUEST, while without a join the reply would be "unmatched topic" with no code. The push
// takes a unit of the socket's main budget.
void expect_still_joined(WsClient& socket, const SignedIn& who) {
    const json reply = socket.push(topic_of(who), "op", unknown_op);
    EXPECT_EQ(reply["status"], "error") << reply.dump();
    EXPECT_EQ(reply["response"]["code"], "BAD_REQUEST") << reply.dump();
}

// The token is judged at the join and not when the socket opens, so every case opens first. Four
// different faults share the reason "unauthorized", so the client is not told which one it was.
TEST(Realtime, a_join_needs_a_live_token_of_the_topics_user) {
    TestServer server;
    const auto phone = server.sign_in_guest("phone-1");
    const auto stranger = server.sign_in_guest("phone-2");
    const auto signed_out = server.sign_in_guest("phone-3");
    // This ends the session but leaves its user, so the row below fails for the dead token and not
    // for a wrong topic.
    ASSERT_EQ(server.post("/v1/auth/logout", json::object(), signed_out.token).status, 200u);
    struct Case {
        const char* name;
        std::string token;
        std::string topic;
        json reply;
    };
    const Case cases[] = {
        {"its own topic", phone.token, topic_of(phone), ok()},
        {"another user's topic", phone.token, topic_of(stranger), refused("unauthorized")},
        {"a signed-out session", signed_out.token, topic_of(signed_out), refused("unauthorized")},
        {"no token", "", topic_of(phone), refused("unauthorized")},
        {"a made-up token", std::string(43, 'A'), topic_of(phone), refused("unauthorized")},
        {"a topic of no kind", phone.token, "room:1", refused("unmatched topic")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = server.socket(c.token);
        ASSERT_TRUE(socket->open()) << socket->failure();
        EXPECT_EQ(socket->join(c.topic), c.reply);
        // A refused socket stays open and answers heartbeats.
        EXPECT_EQ(socket->heartbeat(), ok());
    }

    // The same token joined in the first case, so nothing but its age can be the cause of the
    // refusal.
    server.clock.advance(366 * day_ms);
    auto expired = server.socket(phone.token);
    EXPECT_EQ(expired->join(topic_of(phone)), refused("unauthorized"));
}

// A client that only keeps a socket must not look idle in the session list.
TEST(Realtime, joining_records_the_sessions_use_as_a_request_does) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    const auto computer = server.pair_computer(phone, "computer-1");
    // Moves the clock away from the time of pairing, so that the time of the join can be told
    // apart in lastSeenAt.
    server.clock.advance(3 * day_ms);
    auto socket = joined_socket(server, computer);

    // Asked with the phone's token, because a request by the computer would itself count as use
    // and hide whether the join did.
    const auto sessions = server.call("GET", "/v1/me/sessions", std::nullopt, phone.token).json()["sessions"];
    const auto seen = std::find_if(sessions.begin(), sessions.end(),
                                   [&](const json& s) { return s["id"] == computer.session_id; });
    ASSERT_NE(seen, sessions.end()) << sessions.dump();
    EXPECT_EQ((*seen)["lastSeenAt"], "2024-05-04T12:00:00.000Z");
}

// Walks one socket through its whole life. A frame is an array of join ref, ref, topic, event and
// payload, and a reply repeats the ref of the frame it answers.
TEST(Realtime, heartbeats_pushes_and_leaving) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    auto socket = server.socket(phone.token);
    ASSERT_TRUE(socket->open()) << socket->failure();
    const std::string topic = topic_of(phone);

    // Heartbeats go to the topic "phoenix", which needs no join, so their join ref is null.
    const std::string beat = socket->send(nullptr, "phoenix", "heartbeat");
    const WsEvent beat_reply = socket->next();
    EXPECT_EQ(beat_reply.frame, json({nullptr, beat, "phoenix", "phx_reply", ok()}));

    EXPECT_EQ(socket->push(topic, "op", unknown_op), refused("unmatched topic")); // not joined yet
    ASSERT_EQ(socket->join(topic, {{"deviceId", "phone-1"}, {"platform", "web"}}), ok());

    // The same push as before the join now reaches the operations, which name the opId in their
    // error so that a client can match it to what it sent.
    const json reply = socket->push(topic, "op", unknown_op);
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply["response"]["code"], "BAD_REQUEST");
    EXPECT_EQ(reply["response"]["opId"], "op-1");
    // A batch with an unknown operation is refused as a whole, with the code at the same place as
    // for a single one.
    EXPECT_EQ(socket->push(topic, "ops", {{"ops", {unknown_op}}})["response"]["code"], "BAD_REQUEST");

    // Read before leaving, since the two frames that follow still carry the ref of the join being
    // ended.
    const std::string join_ref = socket->join_ref(topic);
    const std::string leave = socket->send(join_ref, topic, "phx_leave");
    // The order is fixed: first the reply to the leave under its own ref, then the close of the
    // channel, in which the join's ref stands in both places. The socket itself stays open, as the
    // heartbeat below shows.
    EXPECT_EQ(socket->next().frame, json({join_ref, leave, topic, "phx_reply", ok()}));
    EXPECT_EQ(socket->next().frame, json({join_ref, join_ref, topic, "phx_close", json::object()}));
    EXPECT_EQ(socket->push(topic, "op", unknown_op), refused("unmatched topic"));
    EXPECT_EQ(socket->heartbeat(), ok());

    socket.reset();
    server.stop(); // which waits for the log lines
    // Four pushes were sent, but the ones before the join and after the leave were refused for
    // their topic, so the count in the log is 2.
    const auto lines = server.log_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[http] GET /socket/websocket 101 ");
    }));
    // The two pushes answered on the joined topic, timed by the server.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[socket] pushes from read to answer written: count 2, p50 ");
    }));
    // The token travels in the request target, so the access log must leave out the query. The
    // line expected above has the status directly after the path.
    for (const auto& line : lines)
        EXPECT_EQ(line.find(phone.token), std::string::npos) << line;
}

// A wrong, empty or absent version on the right path is a 400, while another path is a 404 even
// with the right version. The order of the query parameters makes no difference.
TEST(Realtime, only_the_2_0_0_serializer_is_spoken) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    struct Case {
        std::string target;
        unsigned status;
    };
    const Case cases[] = {
        {socket_target(phone.token), 101},
        {"/socket/websocket?vsn=2.0.0&token=" + phone.token, 101},
        {socket_target(phone.token, "1.0.0"), 400},
        {socket_target(phone.token, "2.0.1"), 400},
        {socket_target(phone.token, ""), 400},
        {"/socket/websocket?token=" + phone.token, 400},
        {"/socket/longpoll?vsn=2.0.0&token=" + phone.token, 404},
        {"/socket?vsn=2.0.0&token=" + phone.token, 404},
    };
    for (const auto& c : cases) {
        // Cuts the target before its token, which keeps the token out of the test's output.
        SCOPED_TRACE(c.target.substr(0, c.target.find("token=")));
        // A handshake written by hand, because it shows the status and the JSON error of a
        // refusal.
        const auto reply = exchange(server.port(), "GET " + c.target + " HTTP/1.1\r\n"
                                    "host: 127.0.0.1\r\nconnection: upgrade\r\nupgrade: websocket\r\n"
                                    "sec-websocket-version: 13\r\n"
                                    "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << reply.failure;
        if (c.status != 101) {
            EXPECT_EQ(reply.error(), c.status == 400 ? "BAD_REQUEST" : "NOT_FOUND");
        }
        // The same target again through the real client, which must open exactly when the
        // handshake got its 101.
        EXPECT_EQ(WsClient(server.port(), c.target).open(), c.status == 101);
    }
}

// Each case spoils one socket and then opens another in the same session, so a bad frame may cost
// the client its socket but neither its session nor the server.
TEST(Realtime, malformed_frames_close_the_socket_and_the_server_keeps_serving) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    // A heartbeat padded with spaces to `size` bytes.
    const auto heartbeat_of = [](size_t size) {
        // Spaces after the array leave the JSON valid, so size is the only thing that changes. The
        // size must not be below the length of the text, or the unsigned subtraction would wrap.
        std::string text = R"([null,"1","phoenix","heartbeat",{}])";
        text.append(size - text.size(), ' ');
        return text;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool binary;
        uint16_t close_code; // 0: answered, not closed
    };
    // The limit is inclusive: 65,536 bytes are answered and 65,537 close the socket. The codes are
    // those of the WebSocket standard: 1009 too big, 1008 policy violation, 1007 invalid data and
    // 1003 a kind of data not accepted. The bytes C3 28 are invalid because C3 must be followed by
    // a continuation byte. The binary case carries a heartbeat that would be answered as text.
    const Case cases[] = {
        {"exactly 64 KiB", heartbeat_of(64 * 1024), false, 0},
        {"over 64 KiB", heartbeat_of(64 * 1024 + 1), false, 1009},
        {"not JSON", "heartbeat", false, 1008},
        {"an object", R"({"topic":"phoenix","event":"heartbeat","ref":"1"})", false, 1008},
        {"four elements", R"([null,"1","phoenix","heartbeat"])", false, 1008},
        {"a number for a ref", R"([null,1,"phoenix","heartbeat",{}])", false, 1008},
        {"a push without its join ref", R"([null,"1","user:x","op",{}])", false, 1008},
        {"nesting too deep", R"([null,"1","phoenix","heartbeat",)" + std::string(40, '[') +
                                 std::string(40, ']') + "]", false, 1008},
        {"invalid UTF-8", "[null,\"1\",\"phoenix\",\"heartbeat\",{\"a\":\"\xC3\x28\"}]", false, 1007},
        {"a binary frame", R"([null,"1","phoenix","heartbeat",{}])", true, 1003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Joined first, so that a close can't come from the timeout for sockets without a topic.
        auto socket = joined_socket(server, phone);
        ASSERT_TRUE(c.binary ? socket->send_binary(c.bytes) : socket->send_text(c.bytes));
        if (c.close_code == 0) {
            // "1" is the ref written into the padded heartbeat.
            EXPECT_EQ(socket->reply_to("1"), ok());
        } else {
            const WsEvent closed = socket->closed();
            EXPECT_EQ(closed.kind, WsEvent::Kind::Closed) << closed.detail;
            EXPECT_EQ(closed.close_code, c.close_code) << closed.detail;
        }
        auto next = joined_socket(server, phone);
        EXPECT_EQ(next->heartbeat(), ok());
    }
}

// The join and the first 5 pushes use up the main budget of 6, so of 12 pushes those with index 0
// to 4 are judged as operations and the other 7 are limited. The test clock stands still between
// the calls to advance, so the outcome does not depend on how fast the machine is.
TEST(Realtime, a_flood_of_pushes_is_rate_limited_until_the_window_passes) {
    realtime::Options limits;
    limits.main_budget = 6; // the join takes one
    limits.signal_budget = 3;
    TestServer server(ServerSetup{.realtime = limits});
    const auto phone = server.sign_in_guest();
    auto socket = joined_socket(server, phone);
    const std::string topic = topic_of(phone);

    // Sent at once, as a flood would be; the replies come in order.
    std::vector<std::string> refs;
    for (int i = 0; i < 12; ++i)
        refs.push_back(socket->send(socket->join_ref(topic), topic, "op", unknown_op));
    for (size_t i = 0; i < refs.size(); ++i) {
        SCOPED_TRACE(i);
        // A refused push is still answered under its own ref, so a client can tell which of its
        // pushes were dropped. The socket is not closed for the flood.
        const json reply = socket->reply_to(refs[i]);
        EXPECT_EQ(reply["status"], "error");
        EXPECT_EQ(reply["response"]["code"], i < 5 ? "BAD_REQUEST" : "RATE_LIMITED");
    }
    // Room signalling has its own budget; heartbeats have none.
    const json signal = {{"opId", "s"}, {"type", "room.signal"}, {"data", json::object()}};
    // BAD_REQUEST means that the push got past the limits, although the main budget is spent.
    EXPECT_EQ(socket->push(topic, "op", signal)["response"]["code"], "BAD_REQUEST");
    EXPECT_EQ(socket->heartbeat(), ok());

    // One millisecond short of the 10,000 ms window nothing has left it yet. This refused push
    // must not count either: if it did, only 5 of the 6 pushes below would fit.
    server.clock.advance(9'999);
    EXPECT_EQ(socket->push(topic, "op", unknown_op)["response"]["code"], "RATE_LIMITED");
    server.clock.advance(1); // the join's unit has left too
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(socket->push(topic, "op", unknown_op)["response"]["code"], "BAD_REQUEST");
    EXPECT_EQ(socket->push(topic, "op", unknown_op)["response"]["code"], "RATE_LIMITED");
}

// The phone and the computer share a topic but have separate sessions, so ending the computer's
// session must not reach the phone's socket on that same topic. A stranger's socket has to outlive
// every case.
TEST(Realtime, a_revoked_session_hears_why_and_its_sockets_close_while_others_stay) {
    enum class Ended { Computer, Both };
    struct Case {
        const char* name;
        // Ends the session over HTTP in one of three ways. All three get the same arguments, so
        // that one loop can run them, and each uses the token of whoever would do it.
        std::function<HttpReply(const TestServer&, const SignedIn& phone, const SignedIn& computer)> revoke;
        Ended ended;
        const char* reason;
    };
    const Case cases[] = {
        {"revoked from the session list",
         [](const TestServer& server, const SignedIn& phone, const SignedIn& computer) {
             // The phone ends another session of its user by id, which gives the reason "revoked".
             return server.call("DELETE", "/v1/me/sessions/" + computer.session_id, std::nullopt, phone.token);
         },
         Ended::Computer, "revoked"},
        {"signed out",
         [](const TestServer& server, const SignedIn&, const SignedIn& computer) {
             // The computer signs itself out with its own token, so the phone has no part in it.
             return server.post("/v1/auth/logout", json::object(), computer.token);
         },
         Ended::Computer, "logout"},
        {"signed out everywhere",
         [](const TestServer& server, const SignedIn& phone, const SignedIn&) {
             // With "all" set the phone ends every session of the user, its own included.
             return server.post("/v1/auth/logout", {{"all", true}}, phone.token);
         },
         Ended::Both, "logout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        const auto phone = server.sign_in_guest("phone-1");
        const auto computer = server.pair_computer(phone, "computer-1");
        const auto stranger = server.sign_in_guest("phone-2");
        auto phone_socket = joined_socket(server, phone);
        auto computer_socket = joined_socket(server, computer);
        auto computer_again = joined_socket(server, computer); // a session may hold several
        auto stranger_socket = joined_socket(server, stranger);

        ASSERT_EQ(c.revoke(server, phone, computer).status, 200u);

        // The computer's two sockets must both end in every case; where the phone's goes depends
        // on the case.
        std::vector<WsClient*> ended = {computer_socket.get(), computer_again.get()};
        std::vector<std::pair<WsClient*, const SignedIn*>> kept = {{stranger_socket.get(), &stranger}};
        if (c.ended == Ended::Both)
            ended.push_back(phone_socket.get());
        else
            kept.emplace_back(phone_socket.get(), &phone);
        for (auto* socket : ended) {
            const WsEvent event = socket->next();
            ASSERT_EQ(event.kind, WsEvent::Kind::Frame) << event.detail;
            const std::string topic = socket == phone_socket.get() ? topic_of(phone) : topic_of(computer);
            // The ref is null because nobody asked for this message. The join ref is the socket's
            // own, so even the computer's two sockets are each addressed by their own join.
            EXPECT_EQ(event.frame, json({socket->join_ref(topic), nullptr, topic, "session_terminated",
                                         {{"reason", c.reason}}}));
            // The reason comes first and the close after it, with 1000 for a normal end; in the
            // other order the client would never hear why.
            const WsEvent closed = socket->closed();
            EXPECT_EQ(closed.kind, WsEvent::Kind::Closed) << closed.detail;
            EXPECT_EQ(closed.close_code, 1000);
        }
        for (auto [socket, who] : kept)
            expect_still_joined(*socket, *who);
    }
}

// The phone and nine computers make ten sessions, and the tenth computer is the eleventh. The one
// that gives way is the session unused for longest: computer-1, last used in minute 1, while
// computer-2 was paired in minute 2 and the phone joined in minute 10.
TEST(Realtime, a_session_replaced_by_an_eleventh_hears_so) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    std::vector<SignedIn> computers;
    std::unique_ptr<WsClient> oldest;
    for (int i = 1; i <= 9; ++i) {
        server.clock.advance(minute_ms);
        computers.push_back(server.pair_computer(phone, "computer-" + std::to_string(i)));
        if (i == 1) // joined while new, so the join leaves it the idlest session
            oldest = joined_socket(server, computers[0]);
    }
    server.clock.advance(minute_ms);
    auto phone_socket = joined_socket(server, phone); // which marks the phone's session used
    // Another minute keeps the phone's last use apart from the time of the new pairing.
    server.clock.advance(minute_ms);
    server.pair_computer(phone, "computer-10");

    // Pairing the new computer is enough to end the old session and its socket, without any call
    // by the old computer.
    const WsEvent event = oldest->next();
    ASSERT_EQ(event.kind, WsEvent::Kind::Frame) << event.detail;
    EXPECT_EQ(event.frame, json({oldest->join_ref(topic_of(phone)), nullptr, topic_of(phone),
                                 "session_terminated", {{"reason", "replaced"}}}));
    EXPECT_EQ(oldest->closed().close_code, 1000);
    expect_still_joined(*phone_socket, phone);
}

// The cap counts the joined sockets of a user across sessions: one of the phone and one of the
// computer fill the 2 places.
TEST(Realtime, each_user_has_a_cap_on_joined_sockets) {
    realtime::Options limits;
    limits.max_sockets_per_user = 2;
    TestServer server(ServerSetup{.realtime = limits});
    const auto phone = server.sign_in_guest("phone-1");
    const auto computer = server.pair_computer(phone, "computer-1");
    const auto stranger = server.sign_in_guest("phone-2");
    auto first = joined_socket(server, phone);
    auto second = joined_socket(server, computer);

    auto third = server.socket(phone.token);
    // Only the join is refused. The socket stays open and can try again, as it does below.
    EXPECT_EQ(third->join(topic_of(phone)), refused("too_many_sockets"));
    joined_socket(server, stranger); // other users have their own cap

    const std::string leave = first->send(first->join_ref(topic_of(phone)), topic_of(phone), "phx_leave");
    // Waiting for the reply makes sure that the place is free before the third socket asks for it.
    EXPECT_EQ(first->reply_to(leave), ok());
    EXPECT_EQ(third->join(topic_of(phone)), ok());
    expect_still_joined(*second, computer);
}

// Covers a socket with a topic and one without, since both have to be told 1001, going away.
TEST(Realtime, stopping_closes_every_socket_as_going_away) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    auto joined = joined_socket(server, phone);
    auto idle = server.socket(phone.token);
    ASSERT_TRUE(idle->open());

    // Each client reads as a real one would while the server stops.
    WsEvent joined_end, idle_end;
    // Each thread writes its own event, and both are joined before the events are read, so no lock
    // is needed.
    std::thread joined_reader([&] { joined_end = joined->closed(); });
    std::thread idle_reader([&] { idle_end = idle->closed(); });
    server.stop();
    joined_reader.join();
    idle_reader.join();
    for (const auto* closed : {&joined_end, &idle_end}) {
        EXPECT_EQ(closed->kind, WsEvent::Kind::Closed) << closed->detail;
        EXPECT_EQ(closed->close_code, 1001);
    }
    // A stopped server takes no new sockets, even with a token that was good a moment ago.
    EXPECT_FALSE(server.socket(phone.token)->open());
}

// Nobody answers the closing handshake here, so stop() must return without it. The close frame was
// sent before that, and the client still finds it when it reads afterwards.
TEST(Realtime, stopping_does_not_wait_for_a_client_that_never_answers) {
    TestServer server;
    const auto phone = server.sign_in_guest();
    auto socket = joined_socket(server, phone);
    server.stop(); // the client reads nothing meanwhile
    const WsEvent closed = socket->closed();
    EXPECT_EQ(closed.kind, WsEvent::Kind::Closed) << closed.detail;
    EXPECT_EQ(closed.close_code, 1001);
}

// Heartbeats alone must not keep a socket without a topic alive. The test clock is not moved here,
// so the timeout runs in real time.
TEST(Realtime, a_socket_that_joins_no_topic_is_closed_though_it_heartbeats) {
    realtime::Options limits;
    limits.join_timeout = 300ms;
    TestServer server(ServerSetup{.realtime = limits});
    const auto phone = server.sign_in_guest();
    auto never_joins = server.socket(phone.token);
    ASSERT_TRUE(never_joins->open()) << never_joins->failure();
    auto joined = joined_socket(server, phone);
    // Joined once and then left, to show that an earlier join does not exempt a socket for good.
    auto left = joined_socket(server, phone);
    const std::string leave = left->send(left->join_ref(topic_of(phone)), topic_of(phone), "phx_leave");
    ASSERT_EQ(left->reply_to(leave), ok());

    // Every socket keeps talking until the two without a topic are closed.
    std::map<WsClient*, WsEvent> ends;
    // A bound on the loop, so that a server which never closes the sockets fails the test instead
    // of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ends.size() < 2 && std::chrono::steady_clock::now() < deadline)
        for (auto* socket : {never_joins.get(), left.get(), joined.get()}) {
            // A socket that has ended is passed over, so its recorded end is not overwritten by a
            // later read.
            if (!socket->open())
                continue;
            socket->send(nullptr, "phoenix", "heartbeat");
            // Each heartbeat is normally followed by its reply; anything other than a frame is the
            // end of this socket and is kept for the checks below.
            if (WsEvent event = socket->next(); event.kind != WsEvent::Kind::Frame)
                ends[socket] = event;
        }
    for (auto* socket : {never_joins.get(), left.get()}) {
        // A socket that never ended gets an empty event here, so the checks fail with a message
        // and don't read something that is missing.
        const WsEvent& closed = ends[socket];
        EXPECT_EQ(closed.kind, WsEvent::Kind::Closed) << closed.detail;
        EXPECT_EQ(closed.close_code, 1008);
        // The detail matters because a silent socket is closed with the same code, 1008.
        EXPECT_EQ(closed.detail, "no join");
    }
    EXPECT_FALSE(ends.contains(joined.get()));
    expect_still_joined(*joined, phone);
}

// Sockets count against their address from opening until they join a topic. The limit of 3 is
// applied to the upgrade request itself, so the fourth gets an HTTP 429 and never becomes a
// socket.
TEST(Realtime, unjoined_sockets_beyond_an_addresss_cap_are_refused_and_others_are_served) {
    realtime::Options limits;
    limits.max_unjoined_per_address = 3;
    TestServer server(ServerSetup{.address_header = "x-client-address", .realtime = limits});
    const Headers crowd = {{"x-client-address", "203.0.113.7"}};
    const Headers other = {{"x-client-address", "198.51.100.2"}};
    const auto from_crowd = server.sign_in_guest("phone-1");
    const auto target = socket_target(from_crowd.token);

    std::vector<std::unique_ptr<WsClient>> held;
    // All three use one valid token, so it is not the number of sessions that fills the cap.
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<WsClient>(server.port(), target, crowd));
        ASSERT_TRUE(held.back()->open()) << held.back()->failure();
    }
    // From here on this name hides the helper refused() within the test.
    WsClient refused(server.port(), target, crowd);
    EXPECT_FALSE(refused.open());
    EXPECT_EQ(refused.status(), 429u) << refused.failure();

    // Another client is served as ever, with sockets of its own.
    const auto reply = server.call("POST", "/v1/auth/anonymous", TestServer::device_body("phone-2").dump(),
                                   "", {{"x-signature", server.signature("phone-2")}, other.front()});
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const SignedIn stranger{reply.json()["token"], reply.json()["sessionId"], reply.json()["account"]["userId"]};
    WsClient stranger_socket(server.port(), socket_target(stranger.token), other);
    ASSERT_TRUE(stranger_socket.open()) << stranger_socket.failure();
    EXPECT_EQ(stranger_socket.join(topic_of(stranger)), ok());

    // A socket that joins no longer counts against its address.
    ASSERT_EQ(held.front()->join(topic_of(from_crowd)), ok());
    WsClient admitted(server.port(), target, crowd);
    EXPECT_TRUE(admitted.open()) << admitted.failure();
}

// The client sends nothing after opening. It has not joined either, so the detail "no heartbeat"
// is what shows which of the two timeouts closed it. The wait is in real time, as the test clock
// is not moved.
TEST(Realtime, a_silent_socket_is_closed) {
    realtime::Options limits;
    limits.idle_timeout = 200ms;
    TestServer server(ServerSetup{.realtime = limits});
    const auto phone = server.sign_in_guest();
    auto socket = server.socket(phone.token);
    ASSERT_TRUE(socket->open()) << socket->failure();
    const WsEvent closed = socket->closed();
    EXPECT_EQ(closed.kind, WsEvent::Kind::Closed) << closed.detail;
    EXPECT_EQ(closed.close_code, 1008);
    EXPECT_EQ(closed.detail, "no heartbeat");
}

} // namespace
