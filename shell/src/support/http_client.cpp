#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace whiskly::support::http {

namespace {

// The library's global state is set up once, before the first transfer of
// any thread.
void initialise_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

struct Transfer {
    size_t limit;
    const std::function<void(size_t, std::optional<uint64_t>)>* on_body = nullptr;
    Response response;
    // A redirect's headers are dropped when the next response begins.
    bool new_response = true;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return line.size(); // the blank line that ends the headers, or a folded line
    transfer.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                           std::string(trim(line.substr(colon + 1))));
    return line.size();
}

// The size the final response announced, when it announced a plain one.
std::optional<uint64_t> announced_size(const Response& response) {
    const auto length = response.header("content-length");
    if (!length || length->empty() || length->size() > 19)
        return std::nullopt;
    uint64_t size = 0;
    for (char c : *length) {
        if (c < '0' || c > '9')
            return std::nullopt;
        size = size * 10 + uint64_t(c - '0');
    }
    return size;
}

void report(Transfer& transfer, size_t bytes) {
    if (transfer.on_body && *transfer.on_body && bytes > 0)
        (*transfer.on_body)(bytes, announced_size(transfer.response));
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    auto& body = transfer.response.body;
    const size_t room = transfer.limit - body.size();
    if (bytes > room) {
        // Keep what fits and stop the transfer: returning less than was given
        // makes the library end it without reading on.
        body.append(data, room);
        transfer.response.cut = true;
        report(transfer, room);
        return room;
    }
    body.append(data, bytes);
    report(transfer, bytes);
    return bytes;
}

std::string describe(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    if (detail && *detail) {
        std::string_view more = trim(detail);
        if (!more.empty() && more != text)
            text += ": " + std::string(more);
    }
    return text;
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name))
            return value;
    return std::nullopt;
}

std::expected<Response, std::string> get(const Request& request) {
    initialise_once();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        return std::unexpected("cannot start an HTTP transfer");

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return std::unexpected("cannot start an HTTP transfer");
        (void)headers.release();
        headers.reset(grown);
    }

    Transfer transfer{.limit = request.body_limit, .on_body = &request.on_body, .response = {}};
    char detail[CURL_ERROR_SIZE] = {};
    CURL* easy = curl.get();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never downgrades an https request to plain http, where its
    // headers would travel readable.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     request.url.starts_with("https://") ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, request.time_limit.count())));
    if (request.stall_limit) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
    }
    // Worker threads must not be interrupted by the library's alarm signals.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    const bool success = status >= 200 && status < 300;

    if (code == CURLE_WRITE_ERROR && transfer.response.cut) {
        // Stopped on purpose at the cap.
    } else if (code != CURLE_OK) {
        // A failure after a successful status line and headers is a failure
        // of the body; anything earlier means there was no answer at all.
        if (!success)
            return std::unexpected(describe(code, detail));
        transfer.response.body_error = describe(code, detail);
    }
    if (!success)
        return std::unexpected("the server answered with HTTP status " + std::to_string(status));
    return std::move(transfer.response);
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace whiskly::support::http
