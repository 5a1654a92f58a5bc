// The stores: schema migrations, rules decided inside the database, and
// choosing the store from --database. Runs against whichever database the
// test run names (SQLite by default; see support/test_database.hpp).

#include "storage/open.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace whiskly::server;
using namespace whiskly::server::storage;
using whiskly::server::testing::TempDir;
using whiskly::server::testing::TestDatabase;

namespace {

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

Pairing pairing_named(std::string id) {
    Pairing pairing;
    pairing.id = id;
    pairing.poll_secret_hash = "secret-" + id;
    pairing.code_hash = "code-" + id;
    pairing.device = {"computer", "windows", "Computer", "{}"};
    pairing.country = "unknown";
    pairing.created_at = 1000;
    pairing.expires_at = 2000;
    return pairing;
}

TEST(Schema, a_new_database_gets_every_migration) {
    TestDatabase db;
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->schema_version().value(), static_cast<int>(db.migrations().size()));
}

TEST(Schema, one_list_numbered_in_order_names_every_type_for_both_databases) {
    TestDatabase db;
    ASSERT_GE(db.migrations().size(), 2u);
    for (size_t i = 0; i < db.migrations().size(); ++i)
        EXPECT_EQ(db.migrations()[i].version, static_cast<int>(i) + 1);
    // A type the driver doesn't know would reach the database as written.
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    for (const auto& migration : db.migrations()) {
        SCOPED_TRACE(migration.description);
        EXPECT_EQ((*store)->database().render(migration.sql).find('{'), std::string::npos);
    }
}

TEST(Schema, an_older_database_is_migrated_and_keeps_its_data) {
    TestDatabase db;
    {
        auto old = db.open(db.migrations().first(1));
        ASSERT_TRUE(old) << old.error();
        ASSERT_EQ((*old)->schema_version().value(), 1);
        ASSERT_TRUE((*old)->create_account(guest("u1"), session_of("u1", "s1")));
        // What version 2 adds is not there yet.
        EXPECT_FALSE((*old)->create_pairing(pairing_named("p1")));
    }
    auto store = db.open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->schema_version().value(), static_cast<int>(db.migrations().size()));
    EXPECT_EQ((*store)->account("u1").value().value().kind, "anonymous");
    EXPECT_EQ((*store)->session_by_token_hash("hash-s1").value().value().user_id, "u1");
    EXPECT_TRUE((*store)->create_pairing(pairing_named("p1")));
}

TEST(Schema, a_database_newer_than_the_service_is_refused) {
    TestDatabase db;
    ASSERT_TRUE(db.open());
    auto older_service = db.open(db.migrations().first(1));
    ASSERT_FALSE(older_service);
    EXPECT_NE(older_service.error().find("newer than this service"), std::string::npos)
        << older_service.error();
}

TEST(Schema, a_failing_migration_changes_nothing) {
    TestDatabase db;
    ASSERT_TRUE(db.open());
    std::vector<Migration> broken(db.migrations().begin(), db.migrations().end());
    const int next = static_cast<int>(broken.size()) + 1;
    broken.push_back({next, "half a change",
                      "CREATE TABLE extra (id TEXT); INSERT INTO no_such_table VALUES (1);"});

    auto failed = db.open(broken);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("half a change"), std::string::npos) << failed.error();

    // The first statement of the failed migration was rolled back with it,
    // so the fixed migration applies cleanly.
    broken.back().sql = "CREATE TABLE extra (id TEXT);";
    auto fixed = db.open(broken);
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ((*fixed)->schema_version().value(), next);
}

TEST(Schema, migrations_must_be_numbered_in_order) {
    TestDatabase db;
    const Migration gap[] = {{1, "one", "CREATE TABLE a (x TEXT);"},
                             {3, "three", "CREATE TABLE b (x TEXT);"}};
    EXPECT_FALSE(db.open(gap));
}

// Two stores on one database stand for two service nodes: what one decides
// the other must see, even when both act at the same moment.
TEST(SharedDatabase, a_pairing_is_answered_and_delivered_once) {
    TestDatabase db;
    auto first = db.open();
    auto second = db.open();
    ASSERT_TRUE(first && second);
    Storage* nodes[] = {first->get(), second->get()};
    ASSERT_TRUE(nodes[0]->create_account(guest("u1"), session_of("u1", "s1")));
    ASSERT_TRUE(nodes[0]->create_account(guest("u2"), session_of("u2", "s2")));

    for (int round = 0; round < 20; ++round) {
        const std::string id = "p" + std::to_string(round);
        ASSERT_TRUE(nodes[0]->create_pairing(pairing_named(id)));
        std::atomic<int> answered = 0, delivered = 0;
        {
            std::jthread a([&] {
                answered += nodes[0]->answer_pairing(id, Answer::Approve, "u1", "s1", 1500).value_or(false);
            });
            std::jthread b([&] {
                answered += nodes[1]->answer_pairing(id, Answer::Reject, "u2", "s2", 1500).value_or(false);
            });
        }
        EXPECT_EQ(answered.load(), 1);
        {
            // Room for every round's computer, so that the approving session
            // is never replaced (which would lapse the later approvals).
            const SessionLimits roomy{.max_per_user = 100};
            std::vector<std::jthread> polls;
            for (int i = 0; i < 2; ++i)
                polls.emplace_back([&, i] {
                    const auto delivery = nodes[i]->deliver_pairing(
                        id, session_of("", id + "-" + std::to_string(i)), roomy);
                    if (delivery && *delivery)
                        ++delivered;
                });
        }
        const auto pairing = nodes[1]->pairing(id).value().value();
        if (pairing.answered_by == "u1") {
            EXPECT_EQ(delivered.load(), 1);
            EXPECT_EQ(pairing.status, PairingStatus::Delivered);
        } else {
            EXPECT_EQ(delivered.load(), 0);
            EXPECT_EQ(pairing.status, PairingStatus::Rejected);
        }
    }
}

TEST(SharedDatabase, signing_out_everywhere_while_a_pairing_is_delivered_leaves_no_session) {
    TestDatabase db;
    auto first = db.open();
    auto second = db.open();
    ASSERT_TRUE(first && second);
    Storage* nodes[] = {first->get(), second->get()};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string user = "u" + std::to_string(round), id = "p" + std::to_string(round);
        ASSERT_TRUE(nodes[0]->create_account(guest(user), session_of(user, "phone-" + id)));
        ASSERT_TRUE(nodes[0]->create_pairing(pairing_named(id)));
        ASSERT_TRUE(nodes[0]->answer_pairing(id, Answer::Approve, user, "phone-" + id, 1500).value());
        std::atomic<bool> delivered = false;
        {
            std::jthread sign_out([&] {
                EXPECT_TRUE(nodes[0]->revoke_all_sessions(user, "logout", 1600));
            });
            std::jthread poll([&] {
                const auto delivery =
                    nodes[1]->deliver_pairing(id, session_of("", "computer-" + id), SessionLimits{});
                EXPECT_TRUE(delivery) << delivery.error();
                delivered = delivery && *delivery;
            });
        }
        // Whichever came first, the sign-out has the last word.
        EXPECT_TRUE(nodes[1]->live_sessions(user, 0).value().empty()) << "delivered: " << delivered;
        const auto status = nodes[1]->pairing(id).value().value().status;
        EXPECT_EQ(status, delivered ? PairingStatus::Delivered : PairingStatus::Lapsed);
    }
}

TEST(SharedDatabase, sign_ins_at_once_keep_the_session_limit) {
    TestDatabase db;
    auto first = db.open();
    auto second = db.open();
    ASSERT_TRUE(first && second);
    Storage* nodes[] = {first->get(), second->get()};
    ASSERT_TRUE(nodes[0]->create_account(guest("u1"), session_of("u1", "s0")));
    const SessionLimits limits;
    {
        std::vector<std::jthread> sign_ins;
        for (int node = 0; node < 2; ++node)
            sign_ins.emplace_back([&, node] {
                for (int i = 0; i < 15; ++i) {
                    const auto made = nodes[node]->create_session(
                        session_of("u1", "n" + std::to_string(node) + "-" + std::to_string(i)),
                        limits);
                    EXPECT_TRUE(made) << made.error();
                }
            });
    }
    const auto live = nodes[1]->live_sessions("u1", 0).value();
    EXPECT_EQ(live.size(), static_cast<size_t>(limits.max_per_user));
}

TEST(SharedDatabase, a_username_goes_to_one_account) {
    TestDatabase db;
    auto first = db.open();
    auto second = db.open();
    ASSERT_TRUE(first && second);
    Storage* nodes[] = {first->get(), second->get()};
    ASSERT_TRUE(nodes[0]->create_account(guest("u1"), session_of("u1", "s1")));
    ASSERT_TRUE(nodes[0]->create_account(guest("u2"), session_of("u2", "s2")));
    for (int round = 0; round < 20; ++round) {
        const std::string name = "cook" + std::to_string(round);
        std::atomic<int> set = 0, taken = 0;
        {
            std::jthread a([&] {
                const auto outcome = nodes[0]->set_username("u1", name);
                set += outcome == UsernameOutcome::Set;
                taken += outcome == UsernameOutcome::Taken;
            });
            std::jthread b([&] {
                const auto outcome = nodes[1]->set_username("u2", "COOK" + name.substr(4));
                set += outcome == UsernameOutcome::Set;
                taken += outcome == UsernameOutcome::Taken;
            });
        }
        EXPECT_EQ(set.load(), 1);
        EXPECT_EQ(taken.load(), 1);
    }
}

TEST(DatabaseUrl, the_test_database_opens_through_its_url) {
    TestDatabase db;
    TempDir data;
    auto store = open(db.url(), data.path());
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->schema_version().value(), static_cast<int>(db.migrations().size()));
}

TEST(DatabaseUrl, picks_the_store_or_says_why_not) {
    struct Case {
        std::string url;
        bool opens;
        const char* message;        // part of the refusal
        std::string must_not_echo;  // a password in the URL stays out of messages
    };
    TempDir dir;
    const Case cases[] = {
        {"", true, "", ""},
        {"sqlite:" + (dir / "elsewhere.sqlite3").string(), true, "", ""},
        {"sqlite:", false, "sqlite:PATH", ""},
        // Port 1 on loopback: nothing listens there, so the connection is refused.
        {"postgresql://whiskly:hunter2@127.0.0.1:1/whiskly", false, "cannot connect to PostgreSQL", "hunter2"},
        {"postgres://whiskly:hunter2@127.0.0.1:1/whiskly", false, "cannot connect to PostgreSQL", "hunter2"},
        {"postgresql://whiskly:hunter2@[::1/whiskly", false, "malformed", "hunter2"},
        {"mysql://root:hunter2@db.example/x", false, "unknown --database", "hunter2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto store = open(c.url, dir.path());
        EXPECT_EQ(static_cast<bool>(store), c.opens) << (store ? "" : store.error());
        if (!store) {
            EXPECT_NE(store.error().find(c.message), std::string::npos) << store.error();
            if (!c.must_not_echo.empty()) {
                EXPECT_EQ(store.error().find(c.must_not_echo), std::string::npos) << store.error();
            }
        }
    }
    EXPECT_TRUE(std::filesystem::exists(default_sqlite_file(dir.path())));
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere.sqlite3"));
}

} // namespace
