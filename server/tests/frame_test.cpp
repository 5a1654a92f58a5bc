// The channel's frames: [join_ref, ref, topic, event, payload] in, the same
// shape out.

#include "realtime/frame.hpp"

#include <gtest/gtest.h>

using namespace whiskly::server;
using namespace whiskly::server::realtime;
using nlohmann::json;

namespace {

// nested(2) gives "[[1]]". Inside a frame the text sits one level deeper, because the frame is an
// array itself.
std::string nested(size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST(Frame, parses_what_the_client_sends) {
    struct Case {
        std::string text;
        Frame frame;
    };
    // Several rows sit at an edge. References of 64 characters and topics and events of 255 are
    // still accepted. nested(30) makes 31 levels with the frame's own. Brackets inside a string
    // don't count as nesting, even after an escaped quote, which a careless scan would take for
    // the end of the string.
    const Case cases[] = {
        {R"([null,"1","phoenix","heartbeat",{}])", {std::nullopt, "1", "phoenix", "heartbeat", json::object()}},
        {R"(["3","3","user:u-1","phx_join",{"deviceId":"d","sinceSeq":null}])",
         {"3", "3", "user:u-1", "phx_join", {{"deviceId", "d"}, {"sinceSeq", nullptr}}}},
        {R"(["3","4","user:u-1","op",{"opId":"o","type":"sync.pull","data":{"sinceSeq":7}}])",
         {"3", "4", "user:u-1", "op", {{"opId", "o"}, {"type", "sync.pull"}, {"data", {{"sinceSeq", 7}}}}}},
        {R"( [ "1" , "2" , "t" , "e" , null ] )", {"1", "2", "t", "e", nullptr}},
        {R"([null,null,"t","e",[1,"x"]])", {std::nullopt, std::nullopt, "t", "e", json::array({1, "x"})}},
        {R"(["1","2","t","e",)" + nested(30) + "]", {"1", "2", "t", "e", json::parse(nested(30))}},
        {R"(["1","2","t","e","[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])",
         {"1", "2", "t", "e", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}},
        {R"(["1","2","t","e","\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])",
         {"1", "2", "t", "e", "\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}},
        {R"([")" + std::string(64, 'r') + R"(",null,")" + std::string(255, 't') + R"(",")" +
             std::string(255, 'e') + R"(",{}])",
         {std::string(64, 'r'), std::nullopt, std::string(255, 't'), std::string(255, 'e'), json::object()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_frame(c.text);
        // Stops the test before the frame is dereferenced, as a failed parse holds an error and no
        // frame.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c.frame);
    }
}

TEST(Frame, refuses_what_is_not_a_frame) {
    struct Case {
        std::string text;
        const char* problem;
    };
    // The lengths are one past those accepted above: 65 for a reference, 256 for a topic or event.
    // nested(32) makes 33 levels with the frame's own. The 100,000 open brackets are not valid
    // JSON either, yet the expected problem is nesting, so depth has to be checked before a full
    // parse could recurse that far. A whole frame inside quotes is valid JSON but a string, hence
    // "5 elements".
    const Case cases[] = {
        {"", "JSON"},
        {"heartbeat", "JSON"},
        {R"([null,"1","phoenix","heartbeat",{}] x)", "JSON"},
        {R"([null,"1","phoenix","heartbeat",{)", "JSON"},
        {"\xFF", "JSON"},
        {"{}", "5 elements"},
        {R"("[null,\"1\",\"t\",\"e\",{}]")", "5 elements"},
        {R"([null,"1","t","e"])", "5 elements"},
        {R"([null,"1","t","e",{},{}])", "5 elements"},
        {R"([1,"1","t","e",{}])", "join_ref"},
        {R"(["","1","t","e",{}])", "join_ref"},
        {R"([null,2,"t","e",{}])", "ref"},
        {R"([null,{},"t","e",{}])", "ref"},
        {R"([null,")" + std::string(65, 'r') + R"(","t","e",{}])", "ref"},
        {R"([null,"1",null,"e",{}])", "topic"},
        {R"([null,"1","","e",{}])", "topic"},
        {R"([null,"1",")" + std::string(256, 't') + R"(","e",{}])", "topic"},
        {R"([null,"1","t",["e"],{}])", "event"},
        {R"([null,"1","t",")" + std::string(256, 'e') + R"(",{}])", "event"},
        {R"(["1","2","t","e",)" + nested(32) + "]", "nest"},
        {std::string(100'000, '['), "nest"},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters, so that a failure in the last row doesn't print 100,000 brackets.
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto parsed = parse_frame(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().find(c.problem), std::string::npos) << parsed.error();
    }
}

TEST(Frame, serialises_as_the_client_decodes) {
    struct Case {
        Frame frame;
        const char* text;
        // False where serialising changes the content, so that parsing the text can't give the
        // same frame back.
        bool round_trips;
    };
    // The default nlohmann object keeps its keys sorted, which is why "response" comes before
    // "status" although the frame names them the other way round. The bytes EF BF BD are U+FFFD,
    // the replacement character, in UTF-8.
    const Case cases[] = {
        {{"7", std::nullopt, "user:u-1", "session_terminated", {{"reason", "revoked"}}},
         R"(["7",null,"user:u-1","session_terminated",{"reason":"revoked"}])", true},
        {{std::nullopt, "9", "phoenix", "phx_reply", {{"status", "ok"}, {"response", json::object()}}},
         R"([null,"9","phoenix","phx_reply",{"response":{},"status":"ok"}])", true},
        // Text from a client that isn't UTF-8 is replaced rather than thrown on.
        {{"1", "2", "t", "e", {{"m", "\xFF"}}}, "[\"1\",\"2\",\"t\",\"e\",{\"m\":\"\xEF\xBF\xBD\"}]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The match is byte for byte, so key order and the absence of spaces are part of what is
        // checked.
        EXPECT_EQ(serialize(c.frame), c.text);
        if (c.round_trips) {
            const auto back = parse_frame(c.text);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, c.frame);
        }
    }
}

TEST(Frame, a_reply_answers_its_request_with_status_and_response) {
    // The reply keeps the request's join_ref, ref and topic, by which the client can match it to
    // its push. The event becomes "phx_reply", and the flag selects "ok" or "error".
    const Frame push{"3", "12", "user:u-1", "op", {{"opId", "o"}}};
    EXPECT_EQ(serialize(reply(push, false, {{"code", "BAD_REQUEST"}})),
              R"(["3","12","user:u-1","phx_reply",{"response":{"code":"BAD_REQUEST"},"status":"error"}])");
    const Frame heartbeat{std::nullopt, "5", "phoenix", "heartbeat", json::object()};
    // Without a response argument the payload still carries an empty object, so the client finds
    // the same two keys in both cases. The missing join_ref stays null.
    EXPECT_EQ(serialize(reply(heartbeat, true)),
              R"([null,"5","phoenix","phx_reply",{"response":{},"status":"ok"}])");
}

} // namespace
