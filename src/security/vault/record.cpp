/*
 * Turns the vault record into JSON and back, and checks a PIN against it. `wrap_dek` derives a key
 * from the PIN with Argon2id and seals the data key under it with AES-256-GCM; `verify_pin`
 * repeats the derivation and takes a successful open as proof of the PIN. Each counted outcome
 * goes to the caller's record, to a mutex-guarded mirror in memory and, where it changes
 * something, to the credential store. The next check uses the stricter of record and mirror, so a
 * success has to reset both.
 */
#include "security/vault/record.hpp"

#include "platform/log.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/text.hpp"

#include <argon2.h>
#include <sodium.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace qarn_wallet_lib::security::vault::record {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::vault";
using commands::Json;
using commands::errors::decode_hex;
using commands::errors::decode_hex_exact;
using commands::errors::encode_hex;

// Compares against the room left before adding, since the sum itself would wrap: with b = 1, only
// an `a` already at the maximum is held there.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct Mirror {
    util::Mutex mutex;
    LockoutState state QARN_GUARDED_BY(mutex);  // LOCKOUT_MIRROR
};

Mirror& mirror() {
    static Mirror m;
    return m;
}

// Overwrites instead of taking the maximum, which is what lets a correct PIN bring the counters
// down.
void set_mirror(const LockoutState& s) {
    Mirror& m = mirror();
    util::MutexLock lock(m.mutex);
    m.state = s;
}

util::Mutex g_params_mutex;
std::optional<KdfParams> g_test_params QARN_GUARDED_BY(g_params_mutex);

std::span<const std::uint8_t> bytes_of(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads one required or optional member of `obj`.
struct Reader {
    // Both references belong to the caller and must outlive the reader; `prefix` (such as "kdf.")
    // only makes error texts name the full path.
    const Json& obj;
    std::string prefix;
    std::string& error;

    // Null means absent in either case; `error` is set only when the member was required, so
    // callers must know which they asked for.
    const Json* member(const char* name, bool required) const {
        auto it = obj.find(name);
        if (it == obj.end()) {
            if (required) error = fmt::format("missing member {}{}", prefix, name);
            return nullptr;
        }
        return &*it;
    }
    bool text(const char* name, std::string& out) const {
        const Json* v = member(name, true);
        if (v == nullptr) return false;
        if (!v->is_string()) {
            error = fmt::format("member {}{} is not a text", prefix, name);
            return false;
        }
        out = v->get<std::string>();
        return true;
    }
    template <class T>
    bool number(const char* name, T& out, bool required) const {
        // An absent optional member counts as success and leaves `out` at its default, while one
        // that is present but malformed still fails the record.
        const Json* v = member(name, required);
        if (v == nullptr) return !required;
        // The limit is the target type's own maximum, 255 for the 8-bit `version`, so the cast
        // below loses nothing.
        const auto n = text::as_unsigned(*v, std::numeric_limits<T>::max());
        if (!n) {
            error = fmt::format("member {}{} is not an integer in range", prefix, name);
            return false;
        }
        out = static_cast<T>(*n);
        return true;
    }
};

}  // namespace

KdfParams create_kdf_params() {
    util::MutexLock lock(g_params_mutex);
    return g_test_params.value_or(KdfParams{});
}

void set_create_kdf_params_for_tests(std::optional<KdfParams> params) {
    util::MutexLock lock(g_params_mutex);
    g_test_params = std::move(params);
}

std::string encode_vault_meta(const VaultMeta& m) {
    Json j = Json::object();
    j["version"] = m.version;
    j["kdf"] = Json::object();
    j["kdf"]["alg"] = m.kdf.alg;
    j["kdf"]["m_cost_kib"] = m.kdf.m_cost_kib;
    j["kdf"]["t_cost"] = m.kdf.t_cost;
    j["kdf"]["p_cost"] = m.kdf.p_cost;
    j["pin"] = Json::object();
    j["pin"]["kind"] = m.pin.kind;
    j["pin"]["salt"] = m.pin.salt;
    j["pin"]["nonce"] = m.pin.nonce;
    j["pin"]["ct"] = m.pin.ct;
    j["lockout"] = Json::object();
    j["lockout"]["attempts"] = m.lockout.attempts;
    j["lockout"]["until_ms"] = m.lockout.until_ms;
    j["lockout"]["multiplier"] = m.lockout.multiplier;
    j["lockout"]["total"] = m.lockout.total;
    // The `replace` handler writes U+FFFD for invalid UTF-8 in a string instead of throwing.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Checks only structure, types and integer ranges. Hex lengths and the PIN kind are left to
// `verify_pin`, the Argon2 limits to `derive_kek`. Each failure returns at once, so `error`
// describes the first problem found.
std::optional<VaultMeta> decode_vault_meta(std::string_view input, std::string& error) {
    auto parsed = text::parse_strict(input, error);
    if (!parsed) return std::nullopt;
    if (!parsed->is_object()) {
        error = "the record is not an object";
        return std::nullopt;
    }
    VaultMeta m;
    const Reader root{*parsed, "", error};
    if (!root.number("version", m.version, true)) return std::nullopt;

    const Json* kdf = root.member("kdf", true);
    if (kdf == nullptr) return std::nullopt;
    if (!kdf->is_object()) {
        error = "member kdf is not an object";
        return std::nullopt;
    }
    const Reader k{*kdf, "kdf.", error};
    if (!k.text("alg", m.kdf.alg) || !k.number("m_cost_kib", m.kdf.m_cost_kib, true) ||
        !k.number("t_cost", m.kdf.t_cost, true) || !k.number("p_cost", m.kdf.p_cost, true)) {
        return std::nullopt;
    }

    const Json* pin = root.member("pin", true);
    if (pin == nullptr) return std::nullopt;
    if (!pin->is_object()) {
        error = "member pin is not an object";
        return std::nullopt;
    }
    const Reader p{*pin, "pin.", error};
    if (!p.text("kind", m.pin.kind) || !p.text("salt", m.pin.salt) || !p.text("nonce", m.pin.nonce) ||
        !p.text("ct", m.pin.ct)) {
        return std::nullopt;
    }

    // The lockout object and each of its members are optional; whatever is absent counts as zero.
    m.lockout = {};
    if (const Json* lo = root.member("lockout", false)) {
        if (!lo->is_object()) {
            error = "member lockout is not an object";
            return std::nullopt;
        }
        const Reader l{*lo, "lockout.", error};
        if (!l.number("attempts", m.lockout.attempts, false) || !l.number("until_ms", m.lockout.until_ms, false) ||
            !l.number("multiplier", m.lockout.multiplier, false) || !l.number("total", m.lockout.total, false)) {
            return std::nullopt;
        }
    }
    return m;
}

// Has three outcomes to tell apart: an error, success holding no record, and success holding one.
// A record that does not parse is an error, so it is not mistaken for a vault that was never
// created.
Result<std::optional<VaultMeta>, VaultError> read_vault_meta() {
    auto read = credential_store::secure_key_read(META_ACCOUNT);
    if (!read.ok()) return commands::errors::vault_error_from_secure_key(read.error());
    if (!read.value()) return std::optional<VaultMeta>{};
    std::string error;
    auto meta = decode_vault_meta(read.value()->view(), error);
    if (!meta) {
        log::error(LOG_TARGET, "[vault] meta blob does not parse: {}", error);
        return VaultError::storage(fmt::format("vault meta corrupt: {}", error));
    }
    return std::optional<VaultMeta>(std::move(*meta));
}

Result<Unit, VaultError> write_vault_meta(const VaultMeta& meta) {
    std::string text;
    // Building the JSON can throw, for instance when memory runs out; callers expect a `Result`,
    // so the exception becomes a storage error.
    try {
        text = encode_vault_meta(meta);
    } catch (const std::exception& e) {
        return VaultError::storage(fmt::format("vault meta encode: {}", e.what()));
    }
    auto written = credential_store::secure_key_write(META_ACCOUNT, util::SecretString(std::move(text)));
    if (!written.ok()) return commands::errors::vault_error_from_secure_key(written.error());
    return Unit{};
}

Result<Unit, VaultError> validate_pin(std::string_view pin) {
    // Counts characters, not bytes: six two-byte letters are 12 bytes but count as 6, the shortest
    // length accepted.
    const std::size_t n = text::scalar_count(pin);
    if (n < 6 || n > 64) return VaultError::invalid_pin();
    return Unit{};
}

Result<Key32, VaultCryptoError> derive_kek(std::string_view pin, std::span<const std::uint8_t> salt,
                                           const KdfParams& params) {
    if (params.alg != "argon2id") return VaultCryptoError::kdf(fmt::format("unsupported kdf {}", params.alg));
    const auto invalid = [](int code) {
        return VaultCryptoError::kdf(fmt::format("invalid params: {}", argon2_error_message(code)));
    };
    // Argon2 needs at least 8 KiB per lane, so 4 lanes need 32. The product is taken in 64 bits
    // because a huge stored lane count would wrap in 32 and slip past. Zero lanes pass this test
    // and are caught below.
    if (params.m_cost_kib < 8 || std::uint64_t{params.m_cost_kib} < 8ull * params.p_cost) {
        return invalid(ARGON2_MEMORY_TOO_LITTLE);
    }
    if (params.t_cost < 1) return invalid(ARGON2_TIME_TOO_SMALL);
    if (params.p_cost < 1) return invalid(ARGON2_LANES_TOO_FEW);
    if (params.p_cost > 0xFFFFFF) return invalid(ARGON2_LANES_TOO_MANY);
    Key32 out;
    // One lane (every record this system writes): libsodium's Argon2id, which
    // uses the CPU's vector units and gives the same bytes as the reference
    // implementation at about half the time. Other lane counts: libargon2.
    if (params.p_cost == 1 && salt.size() == crypto_pwhash_argon2id_SALTBYTES && sodium_init() >= 0) {
        // libsodium takes its memory limit in bytes, the record holds KiB: 65536 becomes
        // 67,108,864. `sodium_init` gives 1 when already initialised, hence the test for `>= 0`
        // above.
        if (crypto_pwhash_argon2id(out.data(), out.size(), pin.data(), pin.size(), salt.data(), params.t_cost,
                                   std::size_t{params.m_cost_kib} * 1024u, crypto_pwhash_ALG_ARGON2ID13) != 0) {
            return VaultCryptoError::kdf("argon2id failed (out of memory)");
        }
        return out;
    }
    // Also reached with one lane when the salt is not libsodium's fixed size or libsodium fails to
    // initialise. Memory is given in KiB here.
    const int rc = argon2id_hash_raw(params.t_cost, params.m_cost_kib, params.p_cost, pin.data(), pin.size(),
                                     salt.data(), salt.size(), out.data(), out.size());
    if (rc != ARGON2_OK) return VaultCryptoError::kdf(argon2_error_message(rc));
    return out;
}

bool random_bytes(std::span<std::uint8_t> out) noexcept {
    if (out.empty()) return true;
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

namespace {
// Frees the cipher context, and the key schedule in it, on every return path.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
constexpr std::size_t TAG_LEN = 16;
}  // namespace

Result<Sealed, VaultCryptoError> aead_seal(const Key32& key, std::span<const std::uint8_t> aad,
                                           std::span<const std::uint8_t> plaintext) {
    Sealed out;
    if (!random_bytes(out.nonce)) return VaultCryptoError::cipher();
    Ctx ctx(EVP_CIPHER_CTX_new());
    // Room for the tag is made up front: a 32-byte data key gives 48 bytes.
    out.ct.resize(plaintext.size() + TAG_LEN);
    int len = 0;
    int total = 0;
    // The order matters to OpenSSL: cipher first, then nonce length, then key and nonce, then the
    // associated data (fed with a null output), and only then the plaintext. The chain stops at
    // the first call that fails.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.nonce.data()) == 1 &&
        (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
        (plaintext.empty() ||
         EVP_EncryptUpdate(ctx.get(), out.ct.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1);
    if (!ok) return VaultCryptoError::cipher();
    // With no plaintext, `len` still holds the count from the associated data, 17 for `PIN_AAD`,
    // and would move the write position wrongly.
    total = plaintext.empty() ? 0 : len;
    if (EVP_EncryptFinal_ex(ctx.get(), out.ct.data() + total, &len) != 1) return VaultCryptoError::cipher();
    // GCM has the tag ready only after the final call; it goes directly behind the ciphertext,
    // where `aead_open` looks for it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, out.ct.data() + plaintext.size()) != 1) {
        return VaultCryptoError::cipher();
    }
    return out;
}

Result<util::SecretBytes, VaultCryptoError> aead_open(const Key32& key, std::span<const std::uint8_t> aad,
                                                      std::span<const std::uint8_t, 12> nonce,
                                                      std::span<const std::uint8_t> ct) {
    // Also keeps the subtraction below from wrapping around to a huge size.
    if (ct.size() < TAG_LEN) return VaultCryptoError::cipher();
    const std::size_t body = ct.size() - TAG_LEN;
    util::SecretBytes plain(body);
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    std::array<std::uint8_t, TAG_LEN> tag{};
    std::copy(ct.begin() + static_cast<std::ptrdiff_t>(body), ct.end(), tag.begin());
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
        (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
        (body == 0 || EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ct.data(), static_cast<int>(body)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data()) == 1;
    if (!ok) return VaultCryptoError::cipher();
    std::uint8_t scratch[16];
    // The decrypted bytes are already in `plain`, but nothing vouches for them until this call has
    // compared the tag. On a mismatch they are cleared and not returned. GCM writes no output
    // here, so `scratch` only supplies a valid pointer.
    if (EVP_DecryptFinal_ex(ctx.get(), scratch, &len) != 1) {
        plain.clear();
        return VaultCryptoError::cipher();
    }
    return plain;
}

// The result does not carry `params`: the caller must store the same ones in the record's `kdf`,
// or `verify_pin` will derive another key and the right PIN will fail.
Result<WrappedDek, VaultCryptoError> wrap_dek(const Key32& dek, std::string_view pin, const KdfParams& params) {
    std::array<std::uint8_t, 16> salt{};
    if (!random_bytes(salt)) return VaultCryptoError::cipher();
    auto kek = derive_kek(pin, salt, params);
    if (!kek.ok()) return kek.error();
    auto sealed = aead_seal(kek.value(), bytes_of(PIN_AAD), dek.span());
    // Wiped before the result is looked at, so success and failure both leave no key behind.
    kek.value().wipe();
    if (!sealed.ok()) return sealed.error();
    WrappedDek w;
    w.kind = "pin";
    w.salt = encode_hex(salt);
    w.nonce = encode_hex(sealed.value().nonce);
    w.ct = encode_hex(sealed.value().ct);
    return w;
}

// Each field is compared separately, so the result may mix the two: stored attempts 1 with
// multiplier 2, against mirrored 4 and 0, give 4 and 2.
LockoutState merged_lockout(const LockoutState& stored) {
    Mirror& mirrored = mirror();
    util::MutexLock lock(mirrored.mutex);
    const LockoutState m = mirrored.state;
    return {std::max(stored.attempts, m.attempts), std::max(stored.until_ms, m.until_ms),
            std::max(stored.multiplier, m.multiplier), std::max(stored.total, m.total)};
}

void reset_lockout_mirror() { set_mirror({}); }

std::uint64_t unix_time_ms(const platform::Clock& clock) {
    const auto since = clock.wall_now().time_since_epoch();
    // A negative count cast to unsigned would become an enormous time and make any lockout look
    // expired.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Runs in a fixed order: lockout, record format, derivation, opening, bookkeeping. Only a failed
// opening counts as a wrong PIN; an unreadable record or a failed derivation returns `crypto` and
// leaves the counters alone.
Result<Key32, VaultError> verify_pin(VaultMeta& meta, std::string_view pin, const platform::Clock& clock) {
    const LockoutState in_force = merged_lockout(meta.lockout);
    const std::uint64_t now = unix_time_ms(clock);
    // Refused before the derivation, so a try during a lockout costs no Argon2 run and adds no
    // attempt. At exactly `until_ms` the lockout is over.
    if (in_force.until_ms > now) return VaultError::locked_out(in_force.until_ms - now);

    // Decode what is stored; a malformed record counts nothing.
    if (meta.pin.kind != "pin") return VaultError::crypto();
    const auto salt = decode_hex_exact(meta.pin.salt, 16);
    const auto nonce = decode_hex_exact(meta.pin.nonce, 12);
    if (!salt || !nonce) return VaultError::crypto();
    const auto ct = decode_hex(meta.pin.ct);
    if (!ct) return VaultError::crypto();

    auto kek = derive_kek(pin, *salt, meta.kdf);
    if (!kek.ok()) return VaultError::crypto();
    // The fixed-size span needs exactly 12 bytes, which `decode_hex_exact` was asked for above.
    // The length of `ct` is checked in `aead_open`.
    auto opened = aead_open(kek.value(), bytes_of(PIN_AAD), std::span<const std::uint8_t, 12>(nonce->data(), 12), *ct);
    kek.value().wipe();

    if (opened.ok()) {
        // An opened value of another length cannot be a data key, and the 32-byte span below would
        // read past its end.
        if (opened.value().size() != Key32::size()) {
            opened.value().clear();
            return VaultError::crypto();
        }
        Key32 dek(std::span<const std::uint8_t, 32>(opened.value().data(), 32));
        opened.value().clear();
        // A correct PIN clears the attempts, the lockout and its multiplier, but the total of
        // wrong PINs carries on from the merged state.
        const LockoutState reset{0, 0, 0, in_force.total};
        const bool changed = meta.lockout != reset;
        meta.lockout = reset;
        // Without this the next merge would bring back the old attempts from the mirror.
        set_mirror(reset);
        // Saves a store write when the record already says this. When a write is needed and fails,
        // the caller gets the error instead of the key, although the PIN was right.
        if (changed) {
            auto written = write_vault_meta(meta);
            if (!written.ok()) return written.error();  // dek wipes itself
        }
        return dek;
    }

    // Counts on from the merged state, not from `meta`, so an older record does not restart the
    // count. Damaged ciphertext also lands here, since GCM cannot tell it from a wrong key.
    LockoutState next = in_force;
    next.attempts = next.attempts == std::numeric_limits<std::uint32_t>::max() ? next.attempts : next.attempts + 1;
    next.total = sat_add(next.total, 1);
    // The fifth wrong PIN in a row starts a lockout and sets attempts to 0, so five more are
    // needed for the next one. The multiplier stays until a correct PIN, making each lockout
    // longer.
    if (next.attempts >= LOCKOUT_THRESHOLD) {
        next.attempts = 0;
        next.multiplier = std::min<std::uint32_t>(
            next.multiplier >= MAX_MULTIPLIER ? MAX_MULTIPLIER : next.multiplier + 1, MAX_MULTIPLIER);
        // Doubles per step: multiplier 1 gives 30 s, 2 gives 60 s, and the cap of 11 gives 30000
        // << 10 = 30,720,000 ms, about 8.5 hours. The multiplier is at least 1 here, so the shift
        // is not negative.
        next.until_ms = sat_add(now, BASE_LOCKOUT_MS << (next.multiplier - 1));
    }
    log::warn(LOG_TARGET, "[vault] wrong pin (attempts={}, lockout_until_ms={}, multiplier={})", next.attempts,
              next.until_ms, next.multiplier);
    meta.lockout = next;
    // Set before the write, whose failure is ignored, so the attempt counts even if the store
    // refuses it.
    set_mirror(next);
    (void)write_vault_meta(meta);  // the mirror keeps the count while the process runs
    // Reads the clock again so that the wait reported leaves out time spent on the write. With no
    // lockout in force the caller learns the tries left: 4 after the first wrong PIN. The
    // comparison also keeps the subtraction from wrapping.
    const std::uint64_t later = unix_time_ms(clock);
    if (next.until_ms <= later) return VaultError::wrong_pin(LOCKOUT_THRESHOLD - next.attempts);
    return VaultError::locked_out(next.until_ms - later);
}

}  // namespace qarn_wallet_lib::security::vault::record
