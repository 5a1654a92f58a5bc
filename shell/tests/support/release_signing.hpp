/*
 * Produces signed release material in memory, without touching the disk. A ReleaseKeyPair makes a
 * new Ed25519 key and a random key id, then derives both the public key text and the signatures
 * from them, so the two sides match unless a test asks for a mismatch. The make_package functions
 * are separate: they return archive bytes, which a test can pass to minisig like any other bytes.
 */
#pragma once

// Release keys, signatures and packages for the native-update tests, made
// with OpenSSL and libarchive in the forms the release tools write: a
// minisign key pair (.pub text and its configured base64 form), .minisig
// texts over any bytes with any trusted comment, and gzip tars of any shape.

#include "support/crypto.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace whiskly::test_support {

class ReleaseKeyPair {
public:
    ReleaseKeyPair() {
        EVP_PKEY* key = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
            EVP_PKEY_keygen(context.get(), &key) != 1)
            throw std::runtime_error("cannot make an Ed25519 key");
        key_.reset(key);
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        public_key_.assign(reinterpret_cast<char*>(raw), length);
        std::random_device random;
        // The id is random and not derived from the key; it is only a label that the public key
        // text and the signatures share.
        for (int i = 0; i < 8; ++i)
            key_id_.push_back(char(random() & 0xff));
    }

    const std::string& key_id() const { return key_id_; }

    // The .pub file's text, as the signing tool writes it.
    std::string pub_file() const {
        std::string id_hex;
        static constexpr char digits[] = "0123456789ABCDEF";
        // The comment shows the id as hex from the last byte to the first, while the base64
        // payload keeps the stored order. Bytes 01 02 03 04 05 06 07 08 are printed as
        // 0807060504030201. The uint8_t cast keeps a negative char from becoming a negative index
        // into digits.
        for (int i = 7; i >= 0; --i) {
            id_hex.push_back(digits[uint8_t(key_id_[size_t(i)]) >> 4]);
            id_hex.push_back(digits[uint8_t(key_id_[size_t(i)]) & 15]);
        }
        return "untrusted comment: minisign public key " + id_hex + "\n" +
               support::base64_encode("Ed" + key_id_ + public_key_) + "\n";
    }

    // What the build settings carry: the .pub file's text in base64.
    std::string configured() const { return support::base64_encode(pub_file()); }

    // Both overrides change only what the signature text claims: the signature is still made with
    // this object's key. A foreign key_id thus gives a signature whose id does not match
    // pub_file().
    struct Signing {
        std::string trusted_comment;
        std::string algorithm = "ED";  // "ED" prehashes with BLAKE2b-512; "Ed" signs the bytes
        std::string key_id{};          // empty: this key's
    };

    std::string minisig(const std::string& bytes, const Signing& how) const {
        std::string message = bytes;
        // Only the exact label "ED" hashes first, replacing the message with its 64-byte digest.
        // Any other label, even an unknown one, is written out as given over a signature of the
        // raw bytes.
        if (how.algorithm == "ED") {
            unsigned char digest[64];
            unsigned int length = 0;
            EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr);
            message.assign(reinterpret_cast<char*>(digest), length);
        }
        const std::string signature = sign(message);
        // The second signature covers the 64 raw signature bytes followed by the comment text,
        // without its "trusted comment: " prefix. It binds the comment to this signature, so
        // changing either one afterwards invalidates it.
        const std::string global = sign(signature + how.trusted_comment);
        return "untrusted comment: signature from minisign secret key\n" +
               support::base64_encode(how.algorithm + (how.key_id.empty() ? key_id_ : how.key_id) +
                                      signature) +
               "\ntrusted comment: " + how.trusted_comment + "\n" + support::base64_encode(global) +
               "\n";
    }

    // The trusted comment holds tab-separated fields; version "1.2.0" gives
    // "timestamp:1766300000", a tab, then "version:1.2.0".
    std::string minisig_for_version(const std::string& bytes, const std::string& version) const {
        return minisig(bytes, {.trusted_comment = "timestamp:1766300000\tversion:" + version});
    }

private:
    std::string sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char signature[64];
        size_t length = sizeof signature;
        // Ed25519 takes no separate digest, hence the null type, and OpenSSL signs with it only in
        // one call over the whole message. The result is 64 bytes, which fills the buffer exactly.
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature, &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
            throw std::runtime_error("cannot sign");
        return std::string(reinterpret_cast<char*>(signature), length);
    }

    // The deleter is a function pointer, so it has to be given here, before the constructor has a
    // key to store. Holding the key this way also makes the class move-only.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
    std::string public_key_;
    std::string key_id_;
};

// One entry of a test package.
struct PackageEntry {
    enum class Kind { File, Symlink, Directory };
    std::string name;
    std::string content; // a file's bytes, or a link's target
    Kind kind = Kind::File;
};

// A gzip tar of `entries`, in order.
inline std::string make_package(const std::vector<PackageEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    // libarchive writes into a fixed buffer that cannot grow, so the room is reserved up front: 1
    // MiB for headers and padding, plus nine eighths of each content in case it does not compress.
    // One 8 MiB file reserves 10 MiB.
    size_t room = size_t(1) << 20;
    for (const auto& item : entries)
        room += item.content.size() + item.content.size() / 8;
    std::vector<char> buffer(room);
    size_t used = 0;
    if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("cannot write a package");
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        // A fixed time keeps the entries independent of the clock.
        archive_entry_set_mtime(entry.get(), 1766300000, 0);
        switch (item.kind) {
        case PackageEntry::Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0755);
            // The tar header carries the length, so it must be set before the header is written.
            // Links and directories have no data; a directory's content is ignored.
            archive_entry_set_size(entry.get(), la_int64_t(item.content.size()));
            break;
        case PackageEntry::Kind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink(entry.get(), item.content.c_str());
            break;
        case PackageEntry::Kind::Directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            break;
        }
        archive_write_header(writer.get(), entry.get());
        if (item.kind == PackageEntry::Kind::File)
            archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    // Closing flushes the compressor and the last block, so used is final only after this call.
    archive_write_close(writer.get());
    return std::string(buffer.data(), used);
}

inline std::string make_package(const std::string& executable) {
    return make_package({{.name = "whiskly", .content = executable}});
}

} // namespace whiskly::test_support
