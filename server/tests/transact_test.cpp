// Per-user transactions: bodies for one user take turns (between threads of
// one node and between processes), a failing body leaves nothing behind,
// reads go on beside a transaction, snapshots read one moment, and a
// deadlock runs the loser again.
// Runs against whichever database the test run names.

#include "storage/open.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace whiskly::server;
using namespace whiskly::server::storage;
using whiskly::server::testing::TestDatabase;

namespace {

using namespace std::chrono_literals;

Account guest(std::string id) {
    Account account;
    account.user_id = std::move(id);
    account.kind = "anonymous";
    account.created_at = 1000;
    return account;
}

Session session_of(const std::string& user_id, std::string id) {
    Session session;
    session.id = id;
    session.user_id = user_id;
    session.token_hash = "hash-" + id;
    session.device = {"device-" + id, "web", "Phone", "{}"};
    session.created_at = session.last_seen_at = 1000;
    return session;
}

// A counter per user in a table of the test's own, beside the service's.
void add_counters(const TestDatabase& db, Storage& store, std::initializer_list<const char*> users) {
    ASSERT_EQ(db.execute("CREATE TABLE counters (user_id TEXT PRIMARY KEY, n INTEGER NOT NULL)"), "");
    for (const char* user : users) {
        ASSERT_TRUE(store.create_account(guest(user), session_of(user, std::string("s-") + user)));
        ASSERT_EQ(db.execute(std::string("INSERT INTO counters VALUES ('") + user + "', 0)"), "");
    }
}

int64_t counter(Storage& store, std::string_view user) {
    auto n = store.transact(user, [&](Transaction& tx) -> Result<int64_t> {
        return tx.query("SELECT n FROM counters WHERE user_id = ?", db::Params().add(tx.user_id()))
            .integer(0, 0);
    });
    EXPECT_TRUE(n) << n.error();
    return n.value_or(-1);
}

// Reads the counter, then writes it one higher: without the user's lock two
// bodies would read the same value and one increment would be lost.
Result<void> increment(Storage& store, std::string_view user) {
    return store.transact(user, [](Transaction& tx) -> Result<void> {
        const int64_t n =
            tx.query("SELECT n FROM counters WHERE user_id = ?", db::Params().add(tx.user_id()))
                .integer(0, 0);
        tx.query("UPDATE counters SET n = ? WHERE user_id = ?",
                 db::Params().add(n + 1).add(tx.user_id()));
        return {};
    });
}

constexpr int each = 1000;

TEST(Transact, two_threads_counting_for_one_user_end_at_exactly_twice_as_many) {
    TestDatabase db;
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    add_counters(db, **store, {"u1"});
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < each; ++i)
                    if (auto done = increment(**store, "u1"); !done) {
                        ADD_FAILURE() << done.error();
                        return;
                    }
            });
    }
    EXPECT_EQ(counter(**store, "u1"), 2 * each);
}

TEST(Transact, two_processes_counting_for_one_user_end_at_exactly_twice_as_many) {
    TestDatabase db;
    if (!db.postgres())
        GTEST_SKIP() << "one SQLite file has one service process; several share PostgreSQL";
    {
        auto store = db.open();
        ASSERT_TRUE(store) << store.error();
        add_counters(db, **store, {"u1"});
    }
    // Each child is a node of its own: its own store and connections. Its
    // exit status says whether every increment went through.
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto store = db.open();
            if (!store)
                ::_exit(2);
            for (int i = 0; i < each; ++i)
                if (!increment(**store, "u1"))
                    ::_exit(1);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(counter(**store, "u1"), 2 * each);
}

TEST(Transact, a_body_that_fails_leaves_nothing_it_wrote) {
    struct Case {
        const char* name;
        // What the body does after its writes.
        std::function<Result<void>(Transaction&)> then;
        const char* says; // part of the failure
    };
    const Case cases[] = {
        {"it answers a failure", [](Transaction&) -> Result<void> { return failure("no beans left"); },
         "no beans left"},
        {"one of its statements fails",
         [](Transaction& tx) -> Result<void> {
             tx.query("INSERT INTO no_such_table VALUES (1)");
             return {};
         },
         "no_such_table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase db;
        auto store = db.open();
        ASSERT_TRUE(store) << store.error();
        add_counters(db, **store, {"u1"});
        const auto done = (*store)->transact("u1", [&](Transaction& tx) -> Result<void> {
            tx.query("UPDATE counters SET n = 7 WHERE user_id = ?", db::Params().add(tx.user_id()));
            tx.query("INSERT INTO counters VALUES ('extra', 1)");
            return c.then(tx);
        });
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(c.says), std::string::npos) << done.error();
        EXPECT_EQ(counter(**store, "u1"), 0);
        EXPECT_EQ(db.row_count("counters"), 1);
        // The store goes on as before.
        EXPECT_TRUE(increment(**store, "u1"));
        EXPECT_EQ(counter(**store, "u1"), 1);
    }
}

TEST(Transact, a_user_without_an_account_runs_no_body) {
    TestDatabase db;
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    bool ran = false;
    const auto done = (*store)->transact("nobody", [&](Transaction&) -> Result<void> {
        ran = true;
        return {};
    });
    EXPECT_FALSE(done);
    EXPECT_FALSE(ran);
}

TEST(Transact, reads_go_on_while_a_transaction_holds_the_user) {
    TestDatabase db;
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    add_counters(db, **store, {"u1"});
    std::promise<void> read_done;
    auto read_finished = read_done.get_future();
    // The body holds the transaction open until a read from another thread
    // has come back: a read that waited for the writer would never come.
    const auto done = (*store)->transact("u1", [&](Transaction&) -> Result<void> {
        std::jthread reader([&] {
            auto account = (*store)->account("u1");
            EXPECT_TRUE(account && *account);
            read_done.set_value();
        });
        if (read_finished.wait_for(10s) != std::future_status::ready)
            return failure("the read waited for the transaction");
        return {};
    });
    EXPECT_TRUE(done) << done.error();
}

TEST(Transact, a_snapshot_reads_one_moment_while_transactions_go_on) {
    TestDatabase db;
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    add_counters(db, **store, {"u1"});
    ASSERT_EQ(db.execute("CREATE TABLE twins (user_id TEXT PRIMARY KEY, n INTEGER NOT NULL)"), "");
    ASSERT_EQ(db.execute("INSERT INTO twins VALUES ('u1', 0)"), "");
    // Moves both counters together, in one transaction.
    const auto move_both = [&] {
        return (*store)->transact("u1", [](Transaction& tx) -> Result<void> {
            tx.query("UPDATE counters SET n = n + 1 WHERE user_id = ?", db::Params().add(tx.user_id()));
            tx.query("UPDATE twins SET n = n + 1 WHERE user_id = ?", db::Params().add(tx.user_id()));
            return {};
        });
    };
    // Between the snapshot's two reads a transaction commits; the second
    // read still sees the moment of the first, and the commit didn't wait.
    const auto seen = (*store)->snapshot("u1", [&](Transaction& tx) -> Result<std::pair<int64_t, int64_t>> {
        const auto a = tx.query("SELECT n FROM counters WHERE user_id = ?", db::Params().add(tx.user_id()));
        auto moved = std::async(std::launch::async, move_both);
        if (moved.wait_for(10s) != std::future_status::ready)
            return failure("the transaction waited for the snapshot");
        if (auto committed = moved.get(); !committed)
            return failure(committed.error());
        const auto b = tx.query("SELECT n FROM twins WHERE user_id = ?", db::Params().add(tx.user_id()));
        return std::pair{a.integer(0, 0), b.integer(0, 0)};
    });
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen, (std::pair<int64_t, int64_t>{0, 0}));
    EXPECT_EQ(counter(**store, "u1"), 1);
    EXPECT_FALSE((*store)->snapshot("nobody", [](Transaction&) -> Result<int> { return 1; }));
}

TEST(Transact, a_node_uses_at_most_its_pool_of_connections) {
    TestDatabase db;
    if (!db.postgres())
        GTEST_SKIP() << "SQLite has its one writer";
    auto store = open_postgres(db.url(), migrations(), {.pool_size = 2});
    ASSERT_TRUE(store) << store.error();
    add_counters(db, **store, {"u1", "u2", "u3"});
    // Which server process answered each body: one per connection.
    std::mutex mutex;
    std::set<std::string> backends;
    {
        std::vector<std::jthread> threads;
        for (const char* user : {"u1", "u2", "u3", "u1", "u2", "u3"})
            threads.emplace_back([&, user] {
                for (int i = 0; i < 50; ++i) {
                    const auto done = (*store)->transact(user, [&](Transaction& tx) -> Result<void> {
                        const auto pid = tx.query("SELECT pg_backend_pid()").text(0, 0);
                        std::lock_guard lock(mutex);
                        backends.insert(pid);
                        return {};
                    });
                    EXPECT_TRUE(done) << done.error();
                }
            });
    }
    EXPECT_GE(backends.size(), 1u);
    EXPECT_LE(backends.size(), 2u);
}

TEST(Transact, a_deadlock_runs_the_body_that_lost_again) {
    TestDatabase db;
    if (!db.postgres())
        GTEST_SKIP() << "SQLite's one writer never deadlocks";
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    add_counters(db, **store, {"u1", "u2"});
    // Each body holds its own user and then asks for the other's row, once
    // both hold theirs: PostgreSQL ends one of the two transactions.
    std::latch both_hold(2);
    std::atomic<int> runs = 0;
    const auto crossing = [&](const char* self, const char* other) {
        return (*store)->transact(self, [&, other](Transaction& tx) -> Result<void> {
            const bool first = ++runs <= 2;
            tx.query("SET LOCAL deadlock_timeout = '20ms'");
            tx.query("UPDATE counters SET n = n + 1 WHERE user_id = ?", db::Params().add(tx.user_id()));
            if (first)
                both_hold.arrive_and_wait();
            tx.query("SELECT 1 FROM accounts WHERE user_id = ? FOR UPDATE", db::Params().add(other));
            return {};
        });
    };
    Result<void> results[2];
    {
        std::jthread a([&] { results[0] = crossing("u1", "u2"); });
        std::jthread b([&] { results[1] = crossing("u2", "u1"); });
    }
    EXPECT_TRUE(results[0]) << results[0].error();
    EXPECT_TRUE(results[1]) << results[1].error();
    EXPECT_EQ(runs.load(), 3);
    // The lost attempt's increment was rolled back with it.
    EXPECT_EQ(counter(**store, "u1"), 1);
    EXPECT_EQ(counter(**store, "u2"), 1);
}

} // namespace
