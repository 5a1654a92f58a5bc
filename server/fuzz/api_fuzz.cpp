// Requests from anywhere, as the API meets them. One input is a short run of
// requests against a fresh SQLite store in a temporary directory, written
// the way the seeds in corpus/api/ show:
//
//   POST /v1/auth/pair/approve
//   authorization: Bearer {token}
//   {"code":"{code}"}
//   ---
//   GET /v1/me
//
// A request is its "METHOD PATH" line, header lines, then the body; "---"
// lines part requests. {token}, {sessionId}, {pairId}, {pollSecret} and
// {code} become the latest of each that an answer handed out, {signature}
// the valid signature of the body's deviceId, and the header "x-wait: MS"
// moves the clock first, so that runs get past the checks at the door and
// into the endpoints.
//
// Invariants, for every request: handle() returns (it is noexcept, so a
// throw ends the process); the status is one the API documents; a failure's
// body names an error code whose status it has, with a message; a success
// names none; the body prints as a JSON object; and nothing fails inside
// the API (any log line is a storage failure or an unexpected fault).

#include "api/api.hpp"
#include "api/reply.hpp"
#include "storage/open.hpp"
#include "support/crypto.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

using namespace whiskly::server;
using nlohmann::json;

namespace {

void require(bool condition, const char* what, const std::string& detail = {}) {
    if (condition)
        return;
    std::fprintf(stderr, "api_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// Every input gets a database of its own, so a crash reproduces from its
// input alone. Opening it is most of a run's cost, so it lives in memory
// (/dev/shm) where the machine offers that.
class Scratch {
public:
    Scratch() {
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        const auto base = std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory(shm, ec)
                              ? shm
                              : std::filesystem::temp_directory_path();
        std::string pattern = (base / "whiskly-api-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary directory");
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // The previous input's store is closed by now; its files go first.
    std::unique_ptr<storage::Storage> fresh_store() {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored))
            std::filesystem::remove(entry.path(), ignored);
        auto opened = storage::open_sqlite(dir_ / "whiskly.sqlite3");
        require(opened.has_value(), "cannot open the store", opened ? "" : opened.error());
        return std::move(*opened);
    }

private:
    std::filesystem::path dir_;
};

const config::Config& fuzz_config() {
    static const config::Config config = [] {
        config::Config c;
        c.signing_secret = "ZnV6ei1zaWduaW5nLXNlY3JldC1vZi00My1jaGFyczE";
        c.signing_label = "fuzz-lbl";
        return c;
    }();
    return config;
}

// The failures the API answers with; 500 and above would be a fault.
constexpr unsigned documented_failures[] = {400, 401, 403, 404, 409, 429};

void check(const api::Reply& reply, const std::string& what) {
    require(reply.body.is_object(), "the reply body is not an object", what);
    // What the network layer writes must read back as the same kind of JSON.
    const std::string printed = reply.body.dump(-1, ' ', false, json::error_handler_t::replace);
    require(json::parse(printed, nullptr, false).is_object(), "the reply does not print as JSON", what);
    const auto error = reply.body.find("error");
    if (reply.status == 200) {
        require(error == reply.body.end(), "a success names an error", what + "\n" + printed);
        return;
    }
    bool documented = false;
    for (unsigned allowed : documented_failures)
        documented = documented || reply.status == allowed;
    require(documented, "an undocumented status", std::to_string(reply.status) + " " + what + "\n" + printed);
    require(error != reply.body.end() && error->is_string(), "a failure without an error code",
            what + "\n" + printed);
    require(api::status_of(error->get<std::string>()) == reply.status,
            "the error code does not go with the status", std::to_string(reply.status) + " " + printed);
    require(reply.body.contains("message") && reply.body["message"].is_string(),
            "a failure without a message", printed);
}

// The next line of `text`, without its newline.
std::string_view next_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

bool is_header(std::string_view line) {
    const auto colon = line.find(": ");
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    for (char c : line.substr(0, colon))
        if (!((c >= 'a' && c <= 'z') || c == '-'))
            return false;
    return true;
}

class Run {
public:
    explicit Run(api::Api& api, int64_t& now) : api_(api), now_(now) {}

    void request(std::string_view text) {
        const std::string_view start = next_line(text);
        const auto space = start.find(' ');
        const std::string method(start.substr(0, space));
        std::string path(space == std::string_view::npos ? "" : start.substr(space + 1));
        std::map<std::string, std::string, std::less<>> headers;
        while (!text.empty()) {
            std::string_view rest = text;
            const std::string_view line = next_line(rest);
            if (!is_header(line))
                break;
            const auto colon = line.find(": ");
            headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
            text = rest;
        }
        std::string body(text);

        if (const auto wait = headers.find("x-wait"); wait != headers.end()) {
            int64_t ms = 0;
            std::from_chars(wait->second.data(), wait->second.data() + wait->second.size(), ms);
            if (ms > 0 && ms < 10LL * 365 * 24 * 60 * 60 * 1000)
                now_ += ms;
        }
        path = fill(path, body);
        for (auto& [_, value] : headers)
            value = fill(value, body);
        body = fill(body, body);

        const auto header = [&](std::string_view name) -> std::string_view {
            const auto found = headers.find(name);
            return found == headers.end() ? std::string_view() : std::string_view(found->second);
        };
        api::Request request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.authorization = header("authorization");
        request.signature = header("x-signature");
        request.country = header("x-client-country");
        request.client_address = header("x-forwarded-for").empty() ? "10.0.0.1" : header("x-forwarded-for");
        const api::Reply reply = api_.handle(request);
        check(reply, method + " " + path + "\n" + body);
        if (reply.status == 200)
            learn(reply.body);
    }

private:
    // Puts what earlier answers handed out in place of its {name}; other
    // braces (a JSON body's) stay as they are.
    std::string fill(std::string_view text, std::string_view body) const {
        std::string out;
        for (size_t at = 0; at < text.size();) {
            const auto close = text[at] == '{' ? text.find('}', at) : std::string_view::npos;
            const std::string_view name =
                close == std::string_view::npos ? std::string_view() : text.substr(at + 1, close - at - 1);
            if (name == "signature") {
                out += signature(body);
            } else if (const auto found = known_.find(name); !name.empty() && found != known_.end()) {
                out += found->second;
            } else {
                out += text[at++];
                continue;
            }
            at = close + 1;
        }
        return out;
    }

    static std::string signature(std::string_view body) {
        const auto parsed = json::parse(body, nullptr, false);
        std::string device_id;
        if (parsed.is_object() && parsed.contains("deviceId") && parsed["deviceId"].is_string())
            device_id = parsed["deviceId"].get<std::string>();
        const auto& config = fuzz_config();
        return crypto::hex(crypto::hmac_sha256(config.signing_secret, config.signing_label + "\n" + device_id));
    }

    void learn(const json& body) {
        for (const char* key : {"token", "sessionId", "pairId", "pollSecret", "code"})
            if (const auto found = body.find(key); found != body.end() && found->is_string())
                known_[key] = found->get<std::string>();
        if (const auto list = body.find("sessions"); list != body.end() && list->is_array())
            for (const auto& session : *list)
                if (session.is_object() && session.contains("id") && session["id"].is_string() &&
                    !session.value("current", false))
                    known_["sessionId"] = session["id"].get<std::string>();
    }

    api::Api& api_;
    int64_t& now_;
    std::map<std::string, std::string, std::less<>> known_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch scratch;
    auto store = scratch.fresh_store();
    int64_t now = 1'714'564'800'000; // 2024-05-01T12:00Z
    api::Options options;
    options.config = fuzz_config();
    options.clock = [&now] { return now; };
    // Small limits, so that short runs reach the session cap and the rate limits.
    options.limits.max_per_user = 3;
    options.rate_limits.sign_ins = 6;
    options.rate_limits.pairing_answers = 6;
    options.log = [](std::string_view line) { require(false, "the API failed inside", std::string(line)); };
    api::Api api(*store, options);

    Run run(api, now);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view separator = "\n---\n";
    for (int i = 0; i < 32 && !input.empty(); ++i) {
        const auto end = input.find(separator);
        run.request(input.substr(0, end));
        if (end == std::string_view::npos)
            break;
        input.remove_prefix(end + separator.size());
    }
    return 0;
}
