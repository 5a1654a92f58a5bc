#include "storage/open.hpp"

#include "storage/postgres_storage.hpp"
#include "storage/sqlite_storage.hpp"

namespace whiskly::server::storage {

std::filesystem::path default_sqlite_file(const std::filesystem::path& data_dir) {
    return data_dir / "whiskly.sqlite3";
}

Result<std::unique_ptr<Storage>> open(std::string_view url, const std::filesystem::path& data_dir) {
    if (url.empty())
        return open_sqlite(default_sqlite_file(data_dir));
    if (url.starts_with("sqlite:")) {
        const std::string_view path = url.substr(7);
        if (path.empty())
            return failure("--database sqlite:PATH needs a file path");
        return open_sqlite(std::filesystem::path(path));
    }
    if (url.starts_with("postgresql://") || url.starts_with("postgres://"))
        return open_postgres(std::string(url));
    return failure("unknown --database \"" + std::string(url.substr(0, url.find(':'))) +
                   "\"; use sqlite:PATH or postgresql://...");
}

} // namespace whiskly::server::storage
