// The SQLite store: schema migrations and choosing the store from --database.

#include "storage/open.hpp"
#include "storage/sqlite_storage.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace whiskly::server;
using namespace whiskly::server::storage;
using whiskly::server::testing::TempDir;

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

TEST(SqliteStorage, a_new_database_gets_every_migration) {
    TempDir dir;
    auto store = open_sqlite(dir / "db.sqlite3");
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->schema_version().value(), static_cast<int>(sqlite_migrations().size()));
}

TEST(SqliteStorage, an_older_database_is_migrated_and_keeps_its_data) {
    TempDir dir;
    const auto file = dir / "db.sqlite3";
    {
        auto old = open_sqlite(file, sqlite_migrations().first(1));
        ASSERT_TRUE(old) << old.error();
        ASSERT_EQ((*old)->schema_version().value(), 1);
        ASSERT_TRUE((*old)->create_account(guest("u1"), session_of("u1", "s1")));
        // What version 2 adds is not there yet.
        EXPECT_FALSE((*old)->create_pairing(pairing_named("p1")));
    }
    auto store = open_sqlite(file);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->schema_version().value(), static_cast<int>(sqlite_migrations().size()));
    EXPECT_EQ((*store)->account("u1").value().value().kind, "anonymous");
    EXPECT_EQ((*store)->session_by_token_hash("hash-s1").value().value().user_id, "u1");
    EXPECT_TRUE((*store)->create_pairing(pairing_named("p1")));
}

TEST(SqliteStorage, a_database_newer_than_the_service_is_refused) {
    TempDir dir;
    const auto file = dir / "db.sqlite3";
    ASSERT_TRUE(open_sqlite(file));
    auto older_service = open_sqlite(file, sqlite_migrations().first(1));
    ASSERT_FALSE(older_service);
    EXPECT_NE(older_service.error().find("newer than this service"), std::string::npos)
        << older_service.error();
}

TEST(SqliteStorage, a_failing_migration_changes_nothing) {
    TempDir dir;
    const auto file = dir / "db.sqlite3";
    ASSERT_TRUE(open_sqlite(file));
    std::vector<Migration> broken(sqlite_migrations().begin(), sqlite_migrations().end());
    const int next = static_cast<int>(broken.size()) + 1;
    broken.push_back({next, "half a change",
                      "CREATE TABLE extra (id TEXT); INSERT INTO no_such_table VALUES (1);"});

    auto failed = open_sqlite(file, broken);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("half a change"), std::string::npos) << failed.error();

    // The first statement of the failed migration was rolled back with it,
    // so the fixed migration applies cleanly.
    broken.back().sql = "CREATE TABLE extra (id TEXT);";
    auto fixed = open_sqlite(file, broken);
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ((*fixed)->schema_version().value(), next);
}

TEST(SqliteStorage, migrations_must_be_numbered_in_order) {
    TempDir dir;
    const Migration gap[] = {{1, "one", "CREATE TABLE a (x);"}, {3, "three", "CREATE TABLE b (x);"}};
    EXPECT_FALSE(open_sqlite(dir / "db.sqlite3", gap));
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
        {"postgresql://whiskly:hunter2@db.example/whiskly", false, "PostgreSQL is not supported yet", "hunter2"},
        {"postgres://whiskly:hunter2@db.example/whiskly", false, "PostgreSQL is not supported yet", "hunter2"},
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
