// libsodium, opened on the first signature check or host-key fingerprint instead of at start.
#include "platform/linux/library_loader.hpp"

#include <sodium.h>

namespace {

namespace loader = corvane::platform::loader;

constexpr const char* soname = "libsodium.so.23";

#define CORVANE_SODIUM_FUNCTIONS(X)                                                                \
    X(crypto_generichash)                                                                          \
    X(crypto_sign_verify_detached)                                                                 \
    X(sodium_base642bin)                                                                           \
    X(sodium_bin2base64)                                                                           \
    X(sodium_init)

struct Sodium {
    CORVANE_SODIUM_FUNCTIONS(CORVANE_LOADER_FIELD)
};

const Sodium* sodium() {
    static const auto* const table =
        loader::load<Sodium>(soname, [](loader::Binder& bind, Sodium& t) {
            CORVANE_SODIUM_FUNCTIONS(CORVANE_LOADER_BIND)
        });
    return table;
}

// Signature checks run only after a successful sodium_init. A host-key fingerprint has no way
// to fail, and an empty one would match any key: without the library it stops the program.
const Sodium& in_use() {
    return loader::in_use(sodium(), soname);
}

} // namespace

extern "C" {

int sodium_init() {
    const Sodium* t = sodium();
    return t != nullptr ? t->sodium_init() : -1;
}

int sodium_base642bin(unsigned char* const bin, const size_t bin_maxlen, const char* const b64,
                      const size_t b64_len, const char* const ignore, size_t* const bin_len,
                      const char** const b64_end, const int variant) {
    const Sodium* t = sodium();
    return t != nullptr ? t->sodium_base642bin(bin, bin_maxlen, b64, b64_len, ignore, bin_len,
                                               b64_end, variant)
                        : -1;
}

char* sodium_bin2base64(char* const b64, const size_t b64_maxlen, const unsigned char* const bin,
                        const size_t bin_len, const int variant) {
    return in_use().sodium_bin2base64(b64, b64_maxlen, bin, bin_len, variant);
}

int crypto_generichash(unsigned char* out, size_t outlen, const unsigned char* in,
                       unsigned long long inlen, const unsigned char* key, size_t keylen) {
    return in_use().crypto_generichash(out, outlen, in, inlen, key, keylen);
}

int crypto_sign_verify_detached(const unsigned char* sig, const unsigned char* m,
                                unsigned long long mlen, const unsigned char* pk) {
    return in_use().crypto_sign_verify_detached(sig, m, mlen, pk);
}

} // extern "C"
