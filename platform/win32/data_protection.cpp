// CryptProtectData / CryptUnprotectData (see data_protection.h): the user's
// key file and AES-256-GCM through OpenSSL.
#include "platform/win32/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_registry.h"

namespace vx::win32 {
namespace {

namespace fs = std::filesystem;

// Opens every blob and is also authenticated as associated data, ahead of the caller's entropy.
constexpr char kMagic[4] = {'V', 'X', 'P', '1'};
constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;
// 4 + 12 + 16 = 32 bytes on top of the plaintext, and so the smallest blob that can be opened.
constexpr std::size_t kOverhead = sizeof kMagic + kNonceBytes + kTagBytes;
// 1 MiB, which keeps the plaintext length well inside the int that OpenSSL takes.
constexpr std::size_t kMaxPlain = 1u << 20;

using Key = std::array<unsigned char, kKeyBytes>;

// The mutex guards the path override and also keeps two threads of this process from creating the
// key at once.
struct State {
    std::mutex mutex;
    std::optional<fs::path> file;
};
State& state() {
    static State s;
    return s;
}

// Reads a key file that only its owner can use; nullopt when it is missing
// (errno ENOENT) or refused.
std::optional<Key> readKey(const fs::path& file) {
    // A symbolic link as the last path component fails here with an error other than ENOENT, so
    // userKey does not go on to create a key.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    Key key{};
    // Checked on the open descriptor, not the path, so the file examined is the file read. Any
    // group or other permission bit, another owner or a size other than 32 bytes refuses it.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(kKeyBytes);
    ok = ok && ::read(fd, key.data(), kKeyBytes) == static_cast<ssize_t>(kKeyBytes);
    ::close(fd);
    // Set after close, which may change errno. EPERM tells userKey that a file exists but was
    // refused, as opposed to missing.
    errno = ok ? 0 : EPERM;
    if (!ok) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::nullopt;
    }
    return key;
}

// A new random key, written to a private temporary file and linked into
// place; when another process linked its key first, that key is used.
std::optional<Key> makeKey(const fs::path& file) {
    std::error_code ec;
    // The error is not looked at: without the directory, the open below fails.
    fs::create_directories(file.parent_path(), ec);
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    const fs::path temp = file.string() + ".new-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    // Flushed before it gets its final name, so that name does not appear ahead of the key's
    // bytes. A short write counts as failure.
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    // link fails when the target exists, where rename would replace it and leave blobs made with
    // the other process's key unreadable.
    const bool linked = written && ::link(temp.c_str(), file.c_str()) == 0;
    ::unlink(temp.c_str());
    OPENSSL_cleanse(key.data(), key.size());
    if (!linked && !(written && errno == EEXIST)) return std::nullopt;
    // Read back from the file, so the process that linked first and the one that came second
    // return the same key.
    return readKey(file);
}

std::optional<Key> userKey(bool create) {
    // Must come before the lock: ProtectionKeyFile takes the same mutex, which is not recursive.
    const fs::path file = ProtectionKeyFile();
    std::lock_guard lock(state().mutex);
    if (auto key = readKey(file)) return key;
    // Only a missing file may lead to a new key. Replacing a refused one would lose everything
    // protected with it.
    if (errno != ENOENT || !create) return std::nullopt;
    return makeKey(file);
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Nothing is stored of the entropy; it only enters the tag, so a different value makes decryption
// fail. A null blob, null data and zero length all give the magic alone.
std::vector<unsigned char> associatedData(const DATA_BLOB* entropy) {
    // Sized once and filled in place: GCC 12 at -O2 takes the growth of a
    // vector built from the 4-byte magic for an overflow of it.
    const std::size_t extra = entropy != nullptr && entropy->pbData != nullptr ? entropy->cbData : 0;
    std::vector<unsigned char> aad(sizeof kMagic + extra);
    std::memcpy(aad.data(), kMagic, sizeof kMagic);
    if (extra != 0) std::memcpy(aad.data() + sizeof kMagic, entropy->pbData, extra);
    return aad;
}

// Copies the result into LocalAlloc memory that the caller has to free, then wipes the source. On
// failure cbData keeps the 0 both callers set beforehand.
bool hand(std::vector<unsigned char>& bytes, DATA_BLOB* out) {
    out->pbData = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes.size()));
    if (out->pbData == nullptr) return false;
    if (!bytes.empty()) std::memcpy(out->pbData, bytes.data(), bytes.size());
    out->cbData = static_cast<DWORD>(bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return true;
}

}  // namespace

void SetProtectionKeyFile(const std::filesystem::path& file) {
    std::lock_guard lock(state().mutex);
    if (file.empty())
        state().file.reset();
    else
        state().file = file;
}

// Order: the path set by the program, then a non-empty environment variable, then the default
// beside the registry files.
std::filesystem::path ProtectionKeyFile() {
    {
        std::lock_guard lock(state().mutex);
        if (state().file) return *state().file;
    }
    if (const char* env = std::getenv("VX_WIN32_KEY_FILE"); env != nullptr && *env != 0) return env;
    return RegistryDirectory() / "user.key";
}

}  // namespace vx::win32

using namespace vx::win32;

// The description, prompt and flags are ignored, and the description is not kept in the blob.
BOOL CryptProtectData(DATA_BLOB* in, LPCWSTR, DATA_BLOB* entropy, void*, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                      DATA_BLOB* out) {
    if (out == nullptr) return FALSE;
    *out = DATA_BLOB{0, nullptr};
    if (in == nullptr || (in->pbData == nullptr && in->cbData != 0) || in->cbData > kMaxPlain) return FALSE;
    std::optional<Key> key = userKey(true);
    if (!key) return FALSE;
    // Five bytes of plaintext give 37: magic at 0, nonce at 4, ciphertext at 16, tag at 21.
    std::vector<unsigned char> blob(kOverhead + in->cbData);
    std::memcpy(blob.data(), kMagic, sizeof kMagic);
    unsigned char* nonce = blob.data() + sizeof kMagic;
    unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = cipher + in->cbData;
    const std::vector<unsigned char> aad = associatedData(entropy);
    CipherContext c;
    int n = 0;
    // The nonce is drawn anew for each call because GCM must not repeat one under the same key.
    // Associated data goes in before the plaintext, with a null output, and the tag exists only
    // after the final step.
    bool ok = c.ctx != nullptr && RAND_bytes(nonce, kNonceBytes) == 1 &&
              EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
              (in->cbData == 0 ||
               EVP_EncryptUpdate(c.ctx, cipher, &n, in->pbData, static_cast<int>(in->cbData)) == 1) &&
              EVP_EncryptFinal_ex(c.ctx, cipher + in->cbData, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
    OPENSSL_cleanse(key->data(), key->size());
    return ok && hand(blob, out) ? TRUE : FALSE;
}

BOOL CryptUnprotectData(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, void*, CRYPTPROTECT_PROMPTSTRUCT*,
                        DWORD, DATA_BLOB* out) {
    if (description != nullptr) *description = nullptr;
    if (out == nullptr) return FALSE;
    *out = DATA_BLOB{0, nullptr};
    // The size is checked before the magic is compared, and it also keeps the subtraction below
    // from wrapping.
    if (in == nullptr || in->pbData == nullptr || in->cbData < kOverhead ||
        std::memcmp(in->pbData, kMagic, sizeof kMagic) != 0)
        return FALSE;
    std::optional<Key> key = userKey(false);
    if (!key) return FALSE;
    const std::size_t length = in->cbData - kOverhead;
    const unsigned char* nonce = in->pbData + sizeof kMagic;
    const unsigned char* cipher = nonce + kNonceBytes;
    std::array<unsigned char, kTagBytes> tag{};
    std::memcpy(tag.data(), cipher + length, kTagBytes);
    std::vector<unsigned char> plain(length);
    const std::vector<unsigned char> aad = associatedData(entropy);
    CipherContext c;
    int n = 0;
    // The expected tag has to be set before the final step, which does the comparison. Until that
    // succeeds the plaintext is unverified and stays in the local buffer; on failure it is wiped.
    bool ok = c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
              (length == 0 ||
               EVP_DecryptUpdate(c.ctx, plain.data(), &n, cipher, static_cast<int>(length)) == 1) &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, plain.data() + length, &n) == 1;
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return FALSE;
    }
    if (!hand(plain, out)) return FALSE;
    // One zeroed WCHAR, an empty string the caller has to free, since the blob carries no
    // description.
    if (description != nullptr) {
        *description = static_cast<LPWSTR>(LocalAlloc(LPTR, sizeof(WCHAR)));
    }
    return TRUE;
}
