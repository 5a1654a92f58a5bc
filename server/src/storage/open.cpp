/*
 * Turns the text of a database setting into a store that is ready for use. `open` chooses the
 * backend by the prefix of the URL and passes on to `open_sqlite` or `open_postgres`. Both first
 * get a driver object and then go through `prepared`, which wraps it in a Storage and runs the
 * migration list over it. A failure at any step comes back as a Result holding the message.
 */
#include "storage/open.hpp"

#include "storage/postgres_db.hpp"
#include "storage/sqlite_db.hpp"

namespace whiskly::server::storage {

namespace {

Result<std::unique_ptr<Storage>> prepared(std::unique_ptr<db::Database> database,
                                          std::span<const Migration> list) {
    auto storage = std::make_unique<Storage>(std::move(database));
    // On failure the Storage goes out of scope here, and the database it took over goes with it.
    if (auto ready = storage->prepare(list); !ready)
        return failure(ready.error());
    return storage;
}

} // namespace

std::filesystem::path default_sqlite_file(const std::filesystem::path& data_dir) {
    return data_dir / "whiskly.sqlite3";
}

Result<std::unique_ptr<Storage>> open_sqlite(const std::filesystem::path& file,
                                             std::span<const Migration> list) {
    auto database = sqlite::open(file);
    if (!database)
        return failure(database.error());
    return prepared(std::move(*database), list);
}

Result<std::unique_ptr<Storage>> open_postgres(const std::string& url,
                                               std::span<const Migration> list,
                                               OpenOptions options) {
    auto database = postgres::open(url, {.pool_size = options.pool_size});
    if (!database)
        return failure(database.error());
    return prepared(std::move(*database), list);
}

Result<std::unique_ptr<Storage>> open(std::string_view url, const std::filesystem::path& data_dir,
                                      OpenOptions options) {
    if (url.empty())
        return open_sqlite(default_sqlite_file(data_dir));
    if (url.starts_with("sqlite:")) {
        // 7 is the length of "sqlite:", so "sqlite:data/w.db" leaves "data/w.db".
        const std::string_view path = url.substr(7);
        if (path.empty())
            return failure("--database sqlite:PATH needs a file path");
        return open_sqlite(std::filesystem::path(path));
    }
    if (url.starts_with("postgresql://") || url.starts_with("postgres://"))
        return open_postgres(std::string(url), migrations(), options);
    return failure("unknown --database \"" + std::string(url.substr(0, url.find(':'))) +
                   "\"; use sqlite:PATH or postgresql://...");
}

} // namespace whiskly::server::storage
