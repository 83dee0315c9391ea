// Throughput of the driver's cryptographic primitives next to OpenSSL's, in
// one run. The baseline is OpenSSL's scalar code: the program runs with
// OPENSSL_ia32cap=0:0 (re-executing itself to get it before libcrypto reads
// it), and ends with one line per compared case, NAME ours/other=RATIO, our
// throughput over OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/crypto/aes.h"
#include "driver/crypto/aes_keywrap.h"
#include "driver/crypto/blowfish.h"
#include "driver/crypto/hmac_md5.h"
#include "driver/crypto/hmac_sha1.h"
#include "driver/crypto/md5.h"
#include "driver/crypto/pbkdf2.h"
#include "driver/crypto/rc4.h"
#include "driver/crypto/sha1.h"
#include "driver/crypto/wpa_prf.h"

namespace {

// A multiple of both block sizes used below, 16 for AES and 8 for Blowfish, so the block loops
// never run past the buffers and the OpenSSL side has no partial block to hold back.
constexpr std::size_t kBulk = 4096;   // bytes per hash or cipher call
constexpr std::size_t kFrame = 256;   // an EAPOL-Key frame's worth, for the MACs
const char kPassphrase[] = "correct horse battery staple";
const char kSsid[] = "VX7100-bench";

// Makes repeatable filler: the same length and seed give the same bytes, so both sides of a pair
// work on identical input. With seed 1 the bytes start 1, 132, 7 (263 modulo 256). The k * 131
// term alone repeats after 256 bytes; adding k >> 7 shifts the next round, so byte 256 is 3 where
// byte 0 is 1.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = std::uint8_t(seed + k * 131 + (k >> 7));
    return v;
}

// SkipWithError marks the run as failed but does not leave the timing loop, so the callers break
// right after it. RateCollector drops such a run, and its pair then prints n/a.
void fail(benchmark::State& state, const char* what) { state.SkipWithError(what); }

// One iteration counts as one item. The ratio lines divide items per second, so the two sides of a
// pair must do the same work per iteration; bytesPerItem affects just the bytes-per-second column.
void setRates(benchmark::State& state, std::size_t bytesPerItem) {
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytesPerItem));
}

// ---- hashes and MACs -------------------------------------------------------

void sha1Ours(benchmark::State& state) {
    const auto data = pattern(kBulk, 1);
    std::uint8_t digest[20];
    for (auto _ : state) {
        // The context is set up again for each item, so an item is one complete hash including its
        // padding and final block, as in digestOpenSsl.
        vx::Sha1Context context;
        vx::sha1Reset(&context);
        vx::sha1Input(&context, data.data(), data.size());
        vx::sha1Result(&context, digest);
        // Makes the compiler treat the digest as used; otherwise it could drop work whose result
        // nobody reads.
        benchmark::DoNotOptimize(digest);
    }
    setRates(state, kBulk);
}

void digestOpenSsl(benchmark::State& state, const char* name) {
    const auto data = pattern(kBulk, 1);
    // Fetched by name once, outside the loop, so the provider lookup is not timed. An unknown name
    // gives a null md, which the first EVP_DigestInit_ex2 on the fresh context rejects, and the
    // run is reported as failed.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 || EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 ||
            EVP_DigestFinal_ex(ctx, digest, &length) != 1) {
            fail(state, "digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    setRates(state, kBulk);
}

void sha1OpenSsl(benchmark::State& state) { digestOpenSsl(state, "SHA1"); }
void md5OpenSsl(benchmark::State& state) { digestOpenSsl(state, "MD5"); }

void md5Ours(benchmark::State& state) {
    const auto data = pattern(kBulk, 1);
    std::uint8_t digest[16];
    for (auto _ : state) {
        vx::Md5Context context;
        vx::md5Init(&context);
        vx::md5Update(&context, data.data(), data.size());
        vx::md5Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    setRates(state, kBulk);
}

void hmacSha1Ours(benchmark::State& state) {
    // Key and text use the same lengths and seeds as in hmacOpenSsl; change them in both places or
    // the pair no longer compares like with like.
    const auto key = pattern(32, 7);
    const auto text = pattern(kFrame, 3);
    std::uint8_t digest[20];
    for (auto _ : state) {
        vx::hmacSha1(text.data(), text.size(), key.data(), key.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    setRates(state, kFrame);
}

void hmacMd5Ours(benchmark::State& state) {
    const auto key = pattern(32, 7);
    const auto text = pattern(kFrame, 3);
    std::uint8_t digest[16];
    for (auto _ : state) {
        vx::hmacMd5(text.data(), text.size(), key.data(), key.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    setRates(state, kFrame);
}

// OpenSSL's HMAC with the MAC fetched once and its context reused: one
// EVP_MAC_init (new key), update and final per item.
void hmacOpenSsl(benchmark::State& state, const char* digestName) {
    const auto key = pattern(32, 7);
    const auto text = pattern(kFrame, 3);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // A failed fetch leaves ctx null, which the loop tests first, so the case ends with an error
    // message. Both free calls at the end accept null.
    EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    // The digest is chosen by parameter, and the list is handed over again on each EVP_MAC_init.
    // The length 0 tells OpenSSL to measure the string itself; the cast is there because the
    // constructor takes a non-const pointer. The end marker is required, since the array carries
    // no count.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName), 0),
        OSSL_PARAM_construct_end()};
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    for (auto _ : state) {
        // Passing the key on each init makes OpenSSL redo the key set-up per item, which matches
        // hmacSha1 and hmacMd5, where the key is an argument of each call.
        if (ctx == nullptr || EVP_MAC_init(ctx, key.data(), key.size(), params) != 1 ||
            EVP_MAC_update(ctx, text.data(), text.size()) != 1 ||
            EVP_MAC_final(ctx, digest, &length, sizeof digest) != 1) {
            fail(state, "HMAC failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    setRates(state, kFrame);
}

void hmacSha1OpenSsl(benchmark::State& state) { hmacOpenSsl(state, "SHA1"); }
void hmacMd5OpenSsl(benchmark::State& state) { hmacOpenSsl(state, "MD5"); }

void pbkdf2Ours(benchmark::State& state) {
    // Room for two whole SHA-1 digests, 2 * 20 = 40 bytes, although the rate counts the 32 bytes
    // of the key, as on the OpenSSL side.
    std::uint8_t out[40];
    for (auto _ : state) {
        vx::wpaPassphraseToPsk(kPassphrase, reinterpret_cast<const std::uint8_t*>(kSsid), std::strlen(kSsid), out);
        benchmark::DoNotOptimize(out);
    }
    setRates(state, 32);
}

void pbkdf2OpenSsl(benchmark::State& state) {
    unsigned char out[32];
    for (auto _ : state) {
        // PBKDF2 produces output in digest-sized blocks, so 32 bytes need two SHA-1 blocks of 20.
        // At 4096 rounds each that makes 8192 HMAC rounds per item, which is why this case runs so
        // few iterations.
        if (PKCS5_PBKDF2_HMAC_SHA1(kPassphrase, int(std::strlen(kPassphrase)),
                                   reinterpret_cast<const unsigned char*>(kSsid), int(std::strlen(kSsid)), 4096,
                                   int(sizeof out), out) != 1) {
            fail(state, "PBKDF2 failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    setRates(state, 32);
}

void wpaPrfOurs(benchmark::State& state) {
    const auto key = pattern(32, 9);
    const auto data = pattern(76, 4);
    const char label[] = "Pairwise key expansion";
    std::uint8_t out[64];
    for (auto _ : state) {
        // The label goes in without its terminating zero, hence sizeof label - 1. The 64 bytes of
        // output are the 512 bits in the case's name.
        vx::wpaPrf(key.data(), key.size(), reinterpret_cast<const std::uint8_t*>(label), sizeof label - 1,
                   data.data(), data.size(), out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    setRates(state, sizeof out);
}

// ---- ciphers ---------------------------------------------------------------

// One EVP cipher context set up once, then kBulk bytes per item.
void cipherOpenSsl(benchmark::State& state, const char* name, std::size_t keyLength) {
    const auto key = pattern(keyLength, 5);
    const auto data = pattern(kBulk, 2);
    // The slack covers an update that writes more than it was given, which OpenSSL allows by up to
    // a block less one byte.
    std::vector<std::uint8_t> out(kBulk + 64);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The first init binds the cipher without a key, because the key length has to be settled
    // before the key is loaded. AES-128-ECB and BF-ECB already default to 16 bytes; RC4 defaults
    // to 16 too and is raised to 32 here.
    bool ok = cipher != nullptr && EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) == 1;
    if (ok && EVP_CIPHER_CTX_get_key_length(ctx) != int(keyLength)) {
        ok = EVP_CIPHER_CTX_set_key_length(ctx, int(keyLength)) == 1;
    }
    ok = ok && EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr) == 1;
    // With whole blocks and no padding, each update writes all its output, so the loop needs no
    // final call and the context can go on to the next item.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    int n = 0;
    for (auto _ : state) {
        // Set-up failures are carried in ok and reported from inside the loop, through the same
        // path as a failing update.
        if (!ok || EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size())) != 1) {
            fail(state, "cipher failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    setRates(state, kBulk);
}

void aes128Ours(benchmark::State& state) {
    const auto key = pattern(16, 5);
    const auto data = pattern(kBulk, 2);
    std::vector<std::uint8_t> out(kBulk);
    vx::AesKeySchedule schedule;
    // The key is expanded once, outside the timing, as in cipherOpenSsl. The returned round count
    // belongs to this schedule and must be passed with it to each block call.
    const int rounds = vx::aesSetEncryptKey(&schedule, key.data(), 128);
    for (auto _ : state) {
        // Our side makes 256 calls of 16 bytes per item, while OpenSSL gets the 4096 bytes in one
        // call, so the call overhead counts in our time.
        for (std::size_t at = 0; at < kBulk; at += 16) {
            vx::aesEncryptBlock(&schedule, rounds, data.data() + at, out.data() + at);
        }
        benchmark::DoNotOptimize(out.data());
    }
    setRates(state, kBulk);
}

void aes128OpenSsl(benchmark::State& state) { cipherOpenSsl(state, "AES-128-ECB", 16); }

void rc4Ours(benchmark::State& state) {
    const auto key = pattern(32, 5);
    const auto data = pattern(kBulk, 2);
    std::vector<std::uint8_t> out(kBulk);
    vx::Rc4State rc4;
    // The key is set once and the key stream runs on from item to item, as it does in OpenSSL's
    // reused context. Setting it inside the loop would add the RC4 key schedule to one side only.
    vx::rc4SetKey(&rc4, key.data(), key.size());
    for (auto _ : state) {
        vx::rc4Stream(&rc4, out.data(), data.data(), data.size());
        benchmark::DoNotOptimize(out.data());
    }
    setRates(state, kBulk);
}

void rc4OpenSsl(benchmark::State& state) { cipherOpenSsl(state, "RC4", 32); }

void keyWrapOurs(benchmark::State& state) {
    const auto kek = pattern(16, 5);
    const auto data = pattern(32, 2);
    // Key wrap adds one 8-byte block to its input, so 32 bytes become 40. The KEK is an argument
    // of each call, so its expansion is part of the measured time.
    std::uint8_t out[40];
    for (auto _ : state) {
        vx::aesKeyWrap(out, data.data(), data.size(), kek.data(), kek.size());
        benchmark::DoNotOptimize(out);
    }
    setRates(state, 32);
}

void keyWrapOpenSsl(benchmark::State& state) {
    const auto kek = pattern(16, 5);
    const auto data = pattern(32, 2);
    // 40 bytes of wrapped key plus one AES block of slack for the update call.
    unsigned char out[40 + 16];
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-WRAP", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    for (auto _ : state) {
        // A new KEK per call, as each EAPOL-Key frame brings its own.
        if (cipher == nullptr || EVP_EncryptInit_ex2(ctx, cipher, kek.data(), nullptr, nullptr) != 1 ||
            EVP_EncryptUpdate(ctx, out, &n, data.data(), int(data.size())) != 1) {
            fail(state, "key wrap failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    setRates(state, 32);
}

void blowfishOurs(benchmark::State& state) {
    const auto key = pattern(16, 5);
    const auto data = pattern(kBulk, 2);
    std::vector<std::uint8_t> out(kBulk);
    // The subkeys and S-boxes of Blowfish run to about 4 KB, and filling them costs hundreds of
    // block encryptions, so this is done once before the loop.
    auto schedule = std::make_unique<vx::BlowfishKeySchedule>();
    vx::blowfishSetKey(schedule.get(), key.data(), key.size());
    for (auto _ : state) {
        for (std::size_t at = 0; at < kBulk; at += 8) {
            // Each half is loaded most significant byte first, the order BF-ECB uses. The first
            // four bytes here are 02 85 08 8B, giving l = 0x0285088B. These conversions are timed,
            // since OpenSSL's call takes and returns bytes as well.
            std::uint32_t l = std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                              std::uint32_t(data[at + 2]) << 8 | data[at + 3];
            std::uint32_t r = std::uint32_t(data[at + 4]) << 24 | std::uint32_t(data[at + 5]) << 16 |
                              std::uint32_t(data[at + 6]) << 8 | data[at + 7];
            vx::blowfishEncrypt(schedule.get(), &l, &r);
            // Undoes the load: k = 0 takes the top byte with a shift of 24, k = 3 the lowest with
            // a shift of 0.
            for (int k = 0; k < 4; ++k) {
                out[at + std::size_t(k)] = std::uint8_t(l >> (24 - 8 * k));
                out[at + 4 + std::size_t(k)] = std::uint8_t(r >> (24 - 8 * k));
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    setRates(state, kBulk);
}

void blowfishOpenSsl(benchmark::State& state) { cipherOpenSsl(state, "BF-ECB", 16); }

// ---- ratio lines -----------------------------------------------------------

// Passes everything to the console and keeps each run's items per second
// (the median when repetitions are asked for). Colour only on a terminal, so
// that no escape sequence runs into the ratio lines.
class RateCollector : public benchmark::ConsoleReporter {
public:
    RateCollector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    // With repetitions, the single runs and their aggregates both pass through here. Runs that
    // failed or lack the counter leave no entry, but the base class still prints them.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            // The run name leaves out the aggregate's suffix, so a median is filed under the same
            // key as its single runs, for example sha1/ours.
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                // Mean, deviation and other aggregates are ignored; they must not reach last_,
                // where they would overwrite a real rate.
                if (run.aggregate_name == "median") medians_[name] = it->second.value;
            } else {
                last_[name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prefers the median and falls back to the last single run. Returns 0 for a name with no rate,
    // such as a case that failed or was filtered out, and main turns that into n/a.
    double rate(const std::string& name) const {
        if (auto it = medians_.find(name); it != medians_.end()) return it->second;
        if (auto it = last_.find(name); it != last_.end()) return it->second;
        return 0;
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, double> last_;
};

// The name is the prefix for both registration and the later lookup, so it must be unique in the
// table. other may be null when there is nothing to compare with; ratioLine selects the pairs that
// get a line at the end.
struct Pair {
    const char* name;
    void (*ours)(benchmark::State&);
    void (*other)(benchmark::State&);
    bool ratioLine;
};

// The table's order is both the order of registration and that of the ratio lines. The two
// functions of a row must use equal input and equal work per iteration.
const Pair kPairs[] = {
    {"sha1", sha1Ours, sha1OpenSsl, true},
    {"hmac_sha1", hmacSha1Ours, hmacSha1OpenSsl, true},
    {"pbkdf2_sha1_4096", pbkdf2Ours, pbkdf2OpenSsl, true},
    {"md5", md5Ours, md5OpenSsl, true},
    {"aes128_encrypt", aes128Ours, aes128OpenSsl, true},
    {"rc4", rc4Ours, rc4OpenSsl, true},
    {"hmac_md5", hmacMd5Ours, hmacMd5OpenSsl, false},
    {"aes128_keywrap", keyWrapOurs, keyWrapOpenSsl, false},
    {"blowfish_encrypt", blowfishOurs, blowfishOpenSsl, false},
    {"wpa_prf_512", wpaPrfOurs, nullptr, false},
};

// A few hundred milliseconds of work before the first measurement, so that
// the first case does not pay for the processor leaving an idle state.
void warmUp() {
    const auto data = pattern(kBulk, 1);
    std::uint8_t digest[20];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        // Hashes 64 * 4096 bytes, 256 KiB, between two looks at the clock, so the time goes into
        // computing and not into reading the clock.
        for (int k = 0; k < 64; ++k) {
            vx::Sha1Context context;
            vx::sha1Reset(&context);
            vx::sha1Input(&context, data.data(), data.size());
            vx::sha1Result(&context, digest);
            benchmark::DoNotOptimize(digest);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // libcrypto reads its capability mask when it is loaded, before main, so
    // the variable has to be in the environment the program starts with.
    const char* cap = std::getenv("OPENSSL_ia32cap");
    // Also ends the re-execution: the second start finds exactly 0:0 and carries on. Any other
    // value, even one set by the user, is replaced, so the baseline is the same in each run.
    if (cap == nullptr || std::strcmp(cap, "0:0") != 0) {
        setenv("OPENSSL_ia32cap", "0:0", 1);
        // Starts the same binary whatever the working directory or PATH. execv returns only on
        // failure, so the two lines after it are the error path. It must come before
        // benchmark::Initialize, which removes flags from argv, or the new process would lose
        // them.
        execv("/proc/self/exe", argv);
        std::perror("bench_crypto: re-exec with OPENSSL_ia32cap=0:0");
        return 1;
    }
    // RC4 and Blowfish live in the legacy provider. Loading one provider explicitly stops OpenSSL
    // from loading the default one by itself, so that must be loaded too, or SHA-1, AES and HMAC
    // could not be fetched.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr || base == nullptr) {
        std::fprintf(stderr, "bench_crypto: OpenSSL legacy provider not available\n");
        return 1;
    }
    std::printf("baseline: OpenSSL %s OPENSSL_ia32cap=0:0\n", OpenSSL_version(OPENSSL_VERSION_STRING));
    std::fflush(stdout);

    for (const auto& pair : kPairs) {
        benchmark::RegisterBenchmark((std::string(pair.name) + "/ours").c_str(), pair.ours);
        if (pair.other != nullptr) {
            benchmark::RegisterBenchmark((std::string(pair.name) + "/openssl").c_str(), pair.other);
        }
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows; whatever is left is a mistake and ends the
    // program before the warm-up and the long run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    warmUp();
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::fflush(stdout);
    for (const auto& pair : kPairs) {
        if (!pair.ratioLine) continue;
        const double ours = reporter.rate(std::string(pair.name) + "/ours");
        const double other = reporter.rate(std::string(pair.name) + "/openssl");
        // Guards the division when a side has no rate, for instance under a filter that selects
        // only one of them. Otherwise 300 items per second against 150 prints 2.00: ours is twice
        // as fast.
        if (ours <= 0 || other <= 0) {
            std::printf("%s ours/other=n/a\n", pair.name);
        } else {
            std::printf("%s ours/other=%.2f\n", pair.name, ours / other);
        }
    }
    OSSL_PROVIDER_unload(base);
    OSSL_PROVIDER_unload(legacy);
    return 0;
}
