/*
 * Makes, loads, stores and uses an RSA signing key through OpenSSL. A SigningKey comes from
 * generate() or from_pem(); load() reads a file and hands its text to from_pem(), so the type and
 * size checks sit in one place. Copies of a SigningKey share one OpenSSL key by reference count,
 * and sign(), public_pem() and write_private() all work on it. Failures come back as messages in a
 * Result, except from public_pem(), which returns an empty string.
 */
#include "ota/signing_key.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

namespace whiskly::server::ota {

namespace {

// OpenSSL's reason for the last failure, with its queue cleared so that a
// later call does not report it again.
std::string openssl_reason() {
    // ERR_get_error takes the oldest entry of this thread's queue; the clear drops whatever else
    // the failure left there.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The shared_ptr stores EVP_PKEY_free beside the pointer, so the header can hold a key whose
// struct it only declares.
std::shared_ptr<evp_pkey_st> owned(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

std::string contents_of(BIO* bio) {
    char* data = nullptr;
    // This points `data` into the BIO's own buffer, so the text must be copied out before the BIO
    // is freed.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Clears what held private key material before it is released.
struct Wiped {
    std::string text;
    ~Wiped() {
        // OPENSSL_cleanse is used because the compiler may drop a plain memset on memory that is
        // about to be released.
        if (!text.empty())
            OPENSSL_cleanse(text.data(), text.size());
    }
};

Result<void> write_all(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        // write() may take only part of the text: if it takes 1,000 of 1,700 bytes, the next round
        // starts at offset 1,000 with 700 left.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failure(std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    return {};
}

} // namespace

Result<SigningKey> SigningKey::generate() {
    EVP_PKEY* key = EVP_RSA_gen(signing_key_bits);
    if (!key)
        return failure("cannot generate an RSA key: " + openssl_reason());
    return SigningKey(owned(key));
}

Result<SigningKey> SigningKey::from_pem(std::string_view pem) {
    // BIO_new_mem_buf takes its length as an int and reads a negative one as "use strlen", so a
    // larger size must not reach the cast below.
    if (pem.size() > INT_MAX)
        return failure("the key is not a PEM private key");
    // The BIO reads the caller's bytes in place, without a copy; `pem` has to stay alive until
    // parsing is done.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return failure("out of memory");
    // No passphrase callback: an encrypted key would need one typed in,
    // which a service cannot do.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(""));
    if (!key) {
        // The message below is fixed, so the queued errors are dropped here rather than left for a
        // later openssl_reason() to report.
        ERR_clear_error();
        return failure("it is not an unencrypted PEM private key");
    }
    // Ownership is taken before the checks, so that a refused key is freed too.
    auto held = owned(key);
    // An RSA-PSS key has a type id of its own and is refused here, although its modulus may be
    // 2048 bits long.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != signing_key_bits)
        return failure("it is not an RSA key of " + std::to_string(signing_key_bits) + " bits");
    return SigningKey(std::move(held));
}

Result<SigningKey> SigningKey::load(const std::filesystem::path& file, bool* tightened) {
    if (tightened)
        *tightened = false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure("cannot read the update signing key " + file.string() + ": " +
                       std::strerror(errno));
    struct stat info {};
    // 077 covers the group and other bits: a file of mode 0644 gives 044 and is tightened, one of
    // mode 0600 gives 0 and is left alone.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
        // The mask keeps the owner's bits as they are, so 0644 becomes 0600. Working on the
        // descriptor changes the very file that was opened, even if the path now names another.
        if (::fchmod(fd, info.st_mode & 0700) != 0) {
            // The reason is copied before close(), which may overwrite errno.
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return failure("cannot make the update signing key " + file.string() +
                           " private to its owner: " + reason);
        }
        if (tightened)
            *tightened = true;
    }
    Wiped pem;
    char buffer[4096];
    // Ends at end of file, on a read error, or once the text passes 65,536 bytes; in the first and
    // last case from_pem() judges what was read.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return failure("cannot read the update signing key " + file.string() + ": " + reason);
        }
        if (n == 0)
            break;
        pem.text.append(buffer, static_cast<size_t>(n));
        // A PEM RSA key is a few kilobytes; anything far larger is not one.
        if (pem.text.size() > 64 * 1024)
            break;
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    ::close(fd);
    auto key = from_pem(pem.text);
    if (!key)
        return failure("cannot use the update signing key " + file.string() + ": " + key.error());
    return key;
}

// Callers must treat an empty string as a failure; the reason is not passed on.
std::string SigningKey::public_pem() const {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1)
        return {};
    return contents_of(bio.get());
}

Result<std::string> SigningKey::sign(std::string_view bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        return failure("out of memory");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> held(context, EVP_MD_CTX_free);
    // This inner context belongs to `context` and is freed with it, so it gets no owner of its
    // own.
    EVP_PKEY_CTX* key_context = nullptr;
    if (EVP_DigestSignInit(context, &key_context, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1)
        return failure("cannot sign: " + openssl_reason());
    size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // With no output buffer, the call only reports how much room a signature needs; the second
    // call signs.
    if (EVP_DigestSign(context, nullptr, &size, data, bytes.size()) != 1)
        return failure("cannot sign: " + openssl_reason());
    std::string signature(size, '\0');
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                       bytes.size()) != 1)
        return failure("cannot sign: " + openssl_reason());
    // The first call gives an upper bound, the second the length written, so the string is cut to
    // the latter.
    signature.resize(size);
    return signature;
}

Result<void> SigningKey::write_private(const std::filesystem::path& file) const {
    Wiped pem;
    {
        Bio bio(BIO_new(BIO_s_mem()));
        if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                             nullptr) != 1)
            return failure("cannot encode the update signing key: " + openssl_reason());
        // The text is copied into `pem` first, because the wipe below destroys the BIO's buffer.
        pem.text = contents_of(bio.get());
        // The memory BIO frees its buffer without clearing it.
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        if (size > 0)
            OPENSSL_cleanse(data, static_cast<size_t>(size));
    }
    // An error here is not reported by itself: if the directory is missing, open() fails below and
    // gives the reason.
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    // O_EXCL makes the test for an existing file and the creation one step, so two writers can't
    // both believe they created the key.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return failure(file.string() + " already exists; it is left as it is");
        return failure("cannot create " + file.string() + ": " + std::strerror(errno));
    }
    // The mode given to open() passes through the umask, which can only
    // take bits away; fchmod makes it exactly 0600 all the same.
    auto written = write_all(fd, pem.text);
    // fsync makes a reported success mean that the key's bytes were handed to the disk, not just
    // to the page cache.
    if (written && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0))
        written = failure(std::strerror(errno));
    // close() comes first in the condition so that it runs even after a failure; its own error
    // counts only when nothing failed before it.
    if (::close(fd) != 0 && written)
        written = failure(std::strerror(errno));
    // A partial file is removed: it would hold a broken key, and O_EXCL would make the next try
    // fail on it.
    if (!written) {
        ::unlink(file.c_str());
        return failure("cannot write " + file.string() + ": " + written.error());
    }
    return {};
}

} // namespace whiskly::server::ota
