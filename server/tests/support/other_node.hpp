#pragma once

// A second node: `whiskly-server serve` on the test server's database. It
// runs on the real clock, so the test server's is moved to the same time:
// sessions made through one node are as fresh on the other.

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace whiskly::server::testing {

class OtherNode {
public:
    explicit OtherNode(TestServer& first)
        : moved_((first.clock.advance(system_now_ms() - first.clock.now()), true)),
          child_({"serve", "--listen", "127.0.0.1:0", "--data", data_.path().string(), "--database",
                  first.database().url(), "--web", data_.path().string()}),
          port_(child_.listening_port()) {}

    uint16_t port() const { return port_; }
    Child& child() { return child_; }

private:
    bool moved_;
    TempDir data_;
    Child child_;
    uint16_t port_;
};

} // namespace whiskly::server::testing
