// Texts from the network, as the realtime channel meets them. Invariants:
// parsing never throws or crashes; a text that parses prints as a frame that
// parses again and prints the same; and one socket fed the input's lines as
// frames, in order, answers only with frames that parse, never throwing.

#include "realtime/channel.hpp"
#include "realtime/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using namespace whiskly::server;
using namespace whiskly::server::realtime;

namespace {

struct QuietPeer : Peer {
    void session_ended(std::string) override {}
    void event(std::shared_ptr<const Event>) override {}
    void catch_up() override {}
};

void require(bool condition) {
    if (!condition)
        std::abort();
}

void check_frame(std::string_view text) {
    const auto frame = parse_frame(text);
    if (!frame)
        return;
    const std::string printed = serialize(*frame);
    const auto again = parse_frame(printed);
    require(again.has_value());
    require(serialize(*again) == printed);
}

void check_channel(std::string_view input) {
    Options options;
    options.main_budget = 8;
    options.signal_budget = 8;
    options.max_sockets_per_user = 1;
    Hub hub(options.max_sockets_per_user);
    OpRegistry ops;
    ops.add("echo", [](const OpContext&, const nlohmann::json& data) -> OpResult { return data; });
    ops.add("fail", [](const OpContext&, const nlohmann::json&) -> OpResult {
        return std::unexpected(OpError{"NOT_FOUND", "no"});
    });
    int64_t now = 0;
    const Services services{
        [](std::string_view token) -> std::expected<Identity, Refusal> {
            if (token == "a1")
                return Identity{"a", "s-a1"};
            return std::unexpected(Refusal::Unauthorized);
        },
        hub, ops, [&now] { return now += 700; }, options};
    auto peer = std::make_shared<QuietPeer>();
    Channel channel(services, "a1", peer.get(), peer);
    const auto answered = [](const Output& out) {
        for (const auto& frame : out.frames)
            require(parse_frame(frame).has_value());
    };
    while (!input.empty()) {
        const auto end = input.find('\n');
        answered(channel.receive(input.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        input.remove_prefix(end + 1);
    }
    const std::string ids[] = {"s-a1"};
    hub.sessions_revoked(ids, "revoked");
    answered(channel.session_ended("revoked"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_frame(text);
    check_channel(text);
    return 0;
}
