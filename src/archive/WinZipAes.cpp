/*
 * start derives 66 bytes with PBKDF2-HMAC-SHA1 from the passphrase and a random 16-byte salt over
 * 1000 iterations. The first 32 bytes key AES-256, the next 32 bytes key HMAC-SHA1, and the last 2
 * bytes are the check value. AES is used in ECB mode only to encrypt counter blocks. This yields a
 * counter-mode keystream that seal XORs into the data, which it then feeds to the HMAC. The caller
 * takes header, then seals every piece in order, then calls trailer once.
 */
#include "WinZipAes.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string.h>

#include <algorithm>
#include <array>

namespace {

constexpr int kKeyLength = 32;
constexpr int kSaltLength = 16;
constexpr int kIterations = 1000;
constexpr int kBlock = 16;
// Counter blocks encrypted at once: AES runs fastest on many blocks in one call.
constexpr int kKeystreamBlocks = 4096;

Failure cryptoFailure(const char* what) {
    return Failure{-1, QStringLiteral("OpenSSL could not %1").arg(QLatin1String(what))};
}

}  // namespace

struct WinZipAesSealer::State {
    std::array<unsigned char, kSaltLength> salt{};
    std::array<unsigned char, 2> check{};
    // Counter mode as WinZip does it: a little-endian block counter that starts at 1.
    std::array<unsigned char, kBlock> counter{};
    // 4096 blocks of 16 bytes: 65536 bytes of counters and of keystream per refill.
    QByteArray counters = QByteArray(kKeystreamBlocks * kBlock, Qt::Uninitialized);
    QByteArray keystream = QByteArray(kKeystreamBlocks * kBlock, Qt::Uninitialized);
    // Starts fully used, so the first seal refills before it XORs anything.
    qsizetype used = kKeystreamBlocks * kBlock;  // of keystream
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* authentication = nullptr;

    ~State() {
        EVP_CIPHER_CTX_free(cipher);
        EVP_MAC_CTX_free(authentication);
        EVP_MAC_free(mac);
        // The keystream is wiped on destruction, since it comes from the key.
        explicit_bzero(keystream.data(), size_t(keystream.size()));
    }
};

Result<std::unique_ptr<WinZipAesSealer>> WinZipAesSealer::start(const Secret& passphrase) {
    auto state = std::make_unique<State>();
    if (RAND_bytes(state->salt.data(), kSaltLength) != 1)
        return cryptoFailure("make a random salt");
    // Two keys and the check value, from the passphrase and the salt.
    std::array<unsigned char, 2 * kKeyLength + 2> keys{};
    // Run on both the failing and the succeeding path, so the derived keys do not outlive start.
    const auto wipe = [&keys] { explicit_bzero(keys.data(), keys.size()); };
    // The passphrase is taken up to its first NUL byte.
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), int(strlen(passphrase.data())),
                               state->salt.data(), kSaltLength, kIterations, int(keys.size()),
                               keys.data()) != 1) {
        wipe();
        return cryptoFailure("derive the keys");
    }
    // Bytes 64 and 65, after both keys.
    state->check = {keys[2 * kKeyLength], keys[2 * kKeyLength + 1]};
    state->cipher = EVP_CIPHER_CTX_new();
    state->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    state->authentication = state->mac ? EVP_MAC_CTX_new(state->mac) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    // Padding is turned off, so each 16-byte counter block gives exactly 16 bytes of keystream.
    const bool ready =
        state->cipher && state->authentication &&
        EVP_EncryptInit_ex(state->cipher, EVP_aes_256_ecb(), nullptr, keys.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(state->cipher, 0) == 1 &&
        EVP_MAC_init(state->authentication, keys.data() + kKeyLength, kKeyLength, parameters) == 1;
    wipe();
    if (!ready)
        return cryptoFailure("start AES-256 and HMAC-SHA1");
    return std::unique_ptr<WinZipAesSealer>(new WinZipAesSealer(std::move(state)));
}

WinZipAesSealer::WinZipAesSealer(std::unique_ptr<State> state) : m(std::move(state)) {}

WinZipAesSealer::~WinZipAesSealer() = default;

QByteArray WinZipAesSealer::header() const {
    QByteArray bytes(reinterpret_cast<const char*>(m->salt.data()), kSaltLength);
    bytes.append(reinterpret_cast<const char*>(m->check.data()), 2);
    return bytes;
}

Result<void> WinZipAesSealer::refillKeystream() {
    auto* blocks = reinterpret_cast<unsigned char*>(m->counters.data());
    // The counter is little-endian: byte 0 is raised and carries into the next byte only on
    // wrapping to 0. From all zeros the first block is 1; after 255 comes byte 0 = 0 and byte 1 =
    // 1, that is 256.
    for (int i = 0; i < kKeystreamBlocks; ++i) {
        for (unsigned char& byte : m->counter) {
            if (++byte != 0)
                break;
        }
        memcpy(blocks + i * kBlock, m->counter.data(), kBlock);
    }
    int made = 0;
    // Without padding the output must be exactly 65536 bytes; anything else is reported as a
    // failure.
    if (EVP_EncryptUpdate(m->cipher, reinterpret_cast<unsigned char*>(m->keystream.data()), &made,
                          blocks, int(m->counters.size())) != 1 ||
        made != m->keystream.size())
        return cryptoFailure("encrypt");
    m->used = 0;
    return {};
}

Result<void> WinZipAesSealer::seal(char* data, qsizetype length) {
    // The keystream position carries over between calls. For example, with used 65000 and a length
    // of 1000, 536 bytes are XORed, the keystream refills, and 464 more bytes follow.
    for (qsizetype at = 0; at < length;) {
        if (m->used == m->keystream.size()) {
            if (Result<void> refilled = refillKeystream(); !refilled)
                return refilled;
        }
        const qsizetype take = std::min(length - at, m->keystream.size() - m->used);
        const char* key = m->keystream.constData() + m->used;
        for (qsizetype i = 0; i < take; ++i)
            data[at + i] = char(data[at + i] ^ key[i]);
        m->used += take;
        at += take;
    }
    // The authentication code covers the encrypted bytes, since the data were XORed in place
    // above.
    if (EVP_MAC_update(m->authentication, reinterpret_cast<const unsigned char*>(data),
                       size_t(length)) != 1)
        return cryptoFailure("authenticate");
    return {};
}

Result<QByteArray> WinZipAesSealer::trailer() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> code{};
    size_t length = 0;
    // Only the first 10 bytes of the HMAC are kept; a shorter code is a failure.
    if (EVP_MAC_final(m->authentication, code.data(), &length, code.size()) != 1 || length < 10)
        return cryptoFailure("finish the authentication code");
    return QByteArray(reinterpret_cast<const char*>(code.data()), 10);
}
