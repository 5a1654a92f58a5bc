#pragma once

// The update service as the shell sees it, on loopback: "/ota/godot-manifest"
// answers what the test set (a signed manifest, or any raw reply), and
// "/assets/HASH" the bytes of every file a manifest named. Manifests are
// signed with the test key pair the build made (WHISKLY_TEST_KEYS).

#include "ota/ota.hpp"
#include "support/crypto.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace whiskly::test_support {

// "ota" is the service's key pair, "ota-stranger" anyone else's.
inline std::string test_key(const std::string& name, bool private_half) {
    return read_text(std::filesystem::path(WHISKLY_TEST_KEYS) /
                     (name + (private_half ? "-private.pem" : "-public.pem")));
}

// An RSASSA-PKCS1-v1_5 signature with SHA-256 of `message`.
inline std::string sign(std::string_view message, const std::string& private_pem) {
    BIO* bio = BIO_new_mem_buf(private_pem.data(), int(private_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key)
        throw std::runtime_error("cannot read the test private key");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t size = 0;
    std::string signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(context, nullptr, &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1) {
        signature.resize(size);
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        signature.resize(size);
    }
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return signature;
}

inline std::string signature_header(std::string_view body, const std::string& key_name = "ota") {
    return "sig=\"" + support::base64_encode(sign(body, test_key(key_name, true))) + "\"";
}

struct BundleFile {
    std::string key;
    std::string bytes;
};

class FakeUpdateService {
public:
    FakeUpdateService() : server_([this](const TestRequest& request) { return answer(request); }) {}

    std::string base_url() const { return server_.url("/ota"); }
    ota::Settings settings() const { return {.base_url = base_url(), .public_key_pem = test_key("ota", false)}; }
    HttpTestServer& server() { return server_; }

    // A manifest of `files`, each downloadable from this service from now on.
    nlohmann::json manifest(const std::string& id, const std::string& created_at,
                            const std::vector<BundleFile>& files, std::optional<uint64_t> number = 7,
                            const std::string& runtime_version = "1.0.2") {
        nlohmann::json assets = nlohmann::json::array();
        std::lock_guard lock(mutex_);
        for (const auto& file : files) {
            const auto hash = ota::content_hash(file.bytes);
            assets_[hash] = file.bytes;
            assets.push_back({{"key", file.key}, {"url", server_.url("/assets/" + hash)}, {"hash", hash}});
        }
        nlohmann::json manifest = {{"id", id},
                                   {"createdAt", created_at},
                                   {"runtimeVersion", runtime_version},
                                   {"assets", assets},
                                   {"notes", "keys the shell does not know are ignored"}};
        if (number)
            manifest["extra"] = {{"otaNumber", *number}};
        return manifest;
    }

    // "update" with `body` as the manifest, signed by the service's key.
    void offer(const std::string& body) {
        answer_manifest_with({.status = 200,
                              .headers = {{"x-ota-status", "update"}, {"x-ota-signature", signature_header(body)}},
                              .body = body});
    }
    void offer(const nlohmann::json& manifest) { offer(manifest.dump()); }

    void answer_manifest_with(TestReply reply) {
        std::lock_guard lock(mutex_);
        manifest_reply_ = std::move(reply);
    }

    // Called on the server's thread before an asset is answered; it may
    // block, or replace the reply.
    void on_asset(std::function<void(const std::string& hash, TestReply& reply)> hook) {
        std::lock_guard lock(mutex_);
        asset_hook_ = std::move(hook);
    }

    size_t manifest_requests() const { return server_.count("/ota/godot-manifest"); }
    size_t asset_requests(std::string_view bytes) const {
        return server_.count("/assets/" + ota::content_hash(bytes));
    }

private:
    TestReply answer(const TestRequest& request) {
        std::unique_lock lock(mutex_);
        if (request.target == "/ota/godot-manifest")
            return manifest_reply_;
        if (request.target.starts_with("/assets/")) {
            const std::string hash = request.target.substr(8);
            TestReply reply{.status = 404, .headers = {}, .body = "no such asset"};
            if (auto found = assets_.find(hash); found != assets_.end())
                reply = {.status = 200, .headers = {{"Content-Type", "application/octet-stream"}},
                         .body = found->second};
            auto hook = asset_hook_;
            lock.unlock();
            if (hook)
                hook(hash, reply);
            return reply;
        }
        return {.status = 404, .headers = {}, .body = "not found"};
    }

    mutable std::mutex mutex_;
    TestReply manifest_reply_{.status = 200, .headers = {{"x-ota-status", "no-update"}}, .body = ""};
    std::map<std::string, std::string> assets_;
    std::function<void(const std::string&, TestReply&)> asset_hook_;
    HttpTestServer server_; // last: stopped before the rest goes
};

} // namespace whiskly::test_support
