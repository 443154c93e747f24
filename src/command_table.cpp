/*
 * Maps the command names sent by a page to their bodies and sees that a call found in the table is
 * settled. invoke_handler looks the name up, moves the invocation out of the caller's hands and
 * runs the entry inline, on the ordered queue or as a free task. run_entry then wraps the
 * arguments, calls the entry and passes its outcome or argument error to the Resolver, unless the
 * body took the reply channel to answer later. Modes, grants and the search index all derive from
 * one constant table, so a new command starts with a new entry there.
 */
#include "command_table.hpp"

#include "commands/args.hpp"
#include "commands/backup.hpp"
#include "commands/dapp_browser.hpp"
#include "commands/file_export.hpp"
#include "commands/http_proxy.hpp"
#include "commands/onboarding.hpp"
#include "commands/phishing.hpp"
#include "commands/secure_key.hpp"
#include "commands/security_runtime.hpp"
#include "commands/signer.hpp"
#include "commands/signing_permit.hpp"
#include "commands/storage.hpp"
#include "commands/vault.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <variant>

namespace qarn_wallet_lib {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::command_table";

using commands::Json;
using commands::Outcome;
using commands::args::ArgError;
using commands::args::Args;

/// A body that answers later, through the reply it took from `Ctx::reply`.
struct Deferred {};

/// What one entry yields: the body's outcome, the argument error that stopped it
/// first, or nothing yet (the body answers later).
using Answer = std::variant<Outcome, ArgError, Deferred>;

// The resolver of a call whose body answers later. A reply that is dropped without
// being called still settles the page's call, so that no promise waits forever.
struct DeferredAnswer {
    // Serialises replies arriving from several threads, since Resolver itself has no lock. The
    // destructor takes none: it runs when the last copy of the reply is gone.
    std::mutex mutex;
    Resolver resolver;
    // Views the name in the constant table, not the one in the invocation, which may be gone by
    // the time this is read.
    std::string_view name;
    DeferredAnswer(Resolver r, std::string_view n) : resolver(std::move(r)), name(n) {}
    ~DeferredAnswer() {
        // True after a normal reply; only a dropped channel goes on to be logged and rejected.
        if (resolver.answered()) return;
        log::error(LOG_TARGET, "[app] command {} ended without an answer", name);
        resolver.reject(Json("command " + std::string(name) + " failed unexpectedly"));
    }
};

// What an entry gets to work with for one call. It lives on run_entry's stack and refers into the
// invocation, so a body that answers later must take its values out and keep the reply, never the
// Ctx or the caller view.
struct Ctx {
    platform::AppHandle& app;
    const Args& args;
    std::string_view caller;
    Invocation& invocation;
    std::string_view name;

    /// Takes the call's answer channel for a body that answers after it returns.
    commands::Reply reply() {
        // Moves the resolver out of the invocation, so a call can take its reply only once and
        // run_entry has nothing left to answer with. Copies of the returned function share this
        // one holder; when the last copy goes away unused, the holder's destructor rejects the
        // call.
        auto holder = std::make_shared<DeferredAnswer>(std::move(invocation.resolver), name);
        return [holder](Outcome outcome) {
            // The lock is held while the answer is delivered, so the page callback must not call
            // the same reply again on this thread.
            std::lock_guard lock(holder->mutex);
            holder->resolver.answer(std::move(outcome));
        };
    }
};

// run is a plain function pointer, which the captureless lambdas below convert to. That lets the
// whole table be constexpr and the grants be computed from it at compile time.
struct Entry {
    std::string_view name;
    CommandMode mode;
    permissions::Grant grant;  ///< who may call it; the permission list is built from these
    Answer (*run)(Ctx&);
};

// Reads one argument into `var`, or ends the entry with its argument error.
#define ARG(var, expr)                                          \
    auto var##_read = (expr);                                   \
    if (!var##_read.ok()) return std::move(var##_read.error()); \
    auto var = std::move(var##_read).take()

namespace st = commands::storage;
namespace sk = commands::secure_key;
namespace vt = commands::vault;
namespace bk = commands::backup;
namespace ob = commands::onboarding;
namespace sg = commands::signer;
namespace sp = commands::signing_permit;
namespace hp = commands::http_proxy;
namespace ph = commands::phishing;
namespace db = commands::dapp_browser;
namespace fe = commands::file_export;
namespace sr = commands::security_runtime;

// Sync runs the body on the thread that called invoke_handler and holds that thread until the body
// returns; Async hands the body to the runtime.
constexpr auto SYNC = CommandMode::Sync;
constexpr auto ASYNC = CommandMode::Async;
constexpr auto MAIN_VIEW = permissions::Grant::MainView;
constexpr auto DAPP_VIEWS = permissions::Grant::DappViews;

// The table, in the order of its areas. Arguments are read in each command's declared order.
constexpr std::array<Entry, 59> ENTRIES = {{
    // Vault and secure storage
    {"storage_init", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         // Each ARG returns from the lambda on failure, so the first bad argument in this order is
         // the one reported and the body is not called. The quoted key is the page's spelling; the
         // first macro argument names the local variable.
         ARG(passphrase, c.args.secret("passphrase"));
         ARG(salt_hex, c.args.text("saltHex"));
         ARG(db_name, c.args.text("dbName"));
         // The reply is taken after the last argument was read: an argument error is answered
         // through the invocation's own resolver, which reply() takes away.
         st::storage_init(c.app, std::move(passphrase), std::move(salt_hex), std::move(db_name), c.reply());
         // Tells run_entry that there is nothing to answer yet.
         return Deferred{};
     }},
    {"storage_get", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(key, c.args.text("key"));
         // The outcome becomes one alternative of Answer, and run_entry delivers it as soon as the
         // body returns.
         return st::storage_get(c.app, std::move(key));
     }},
    {"storage_set", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(key, c.args.text("key"));
         ARG(value, c.args.text("value"));
         return st::storage_set(c.app, std::move(key), std::move(value));
     }},
    {"storage_remove", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(key, c.args.text("key"));
         return st::storage_remove(c.app, std::move(key));
     }},
    {"storage_all_keys", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return st::storage_all_keys(c.app); }},
    {"storage_close", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return st::storage_close(c.app); }},
    {"storage_quarantine", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(db_name, c.args.text("dbName"));
         return st::storage_quarantine(c.app, std::move(db_name));
     }},
    {"storage_db_status", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(db_name, c.args.text("dbName"));
         return st::storage_db_status(c.app, std::move(db_name));
     }},
    {"storage_schedule_browser_data_reset", SYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         // The caller's label comes from the invocation, as the platform layer knows it, and not
         // from an argument written by the page.
         return st::storage_schedule_browser_data_reset(c.app, c.caller);
     }},
    {"storage_last_browser_data_reset", SYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         return st::storage_last_browser_data_reset(c.app);
     }},
    {"secure_key_storage_class", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return sk::secure_key_storage_class(c.app); }},
    {"secure_key_dev_keyring_file", SYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return sk::secure_key_dev_keyring_file(c.app); }},
    {"secure_key_has", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(account, c.args.text("account"));
         return sk::secure_key_has(c.app, std::move(account));
     }},
    {"secure_key_set", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(account, c.args.text("account"));
         // Passphrases, PINs and recovery words in this table are read with secret() or
         // secret_texts() instead of text() or texts(), and handed on with std::move. A new entry
         // with such an argument should do the same.
         ARG(secret, c.args.secret("secret"));
         ARG(require_biometric, c.args.boolean("requireBiometric"));
         return sk::secure_key_set(c.app, std::move(account), std::move(secret), require_biometric);
     }},
    {"secure_key_get", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(account, c.args.text("account"));
         ARG(require_biometric, c.args.boolean("requireBiometric"));
         // Answers later, as storage_init does. The account is handed over by move and the flag by
         // value, because the Ctx and its Args are gone once run_entry returns.
         sk::secure_key_get(c.app, std::move(account), require_biometric, c.reply());
         return Deferred{};
     }},
    {"secure_key_remove", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(account, c.args.text("account"));
         return sk::secure_key_remove(c.app, std::move(account));
     }},
    {"wallet_index_list_cmd", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return vt::wallet_index_list_cmd(c.app); }},
    {"wallet_index_sync", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(wallet_ids, c.args.texts("walletIds"));
         return vt::wallet_index_sync(c.app, std::move(wallet_ids));
     }},
    {"wallet_seed_delete", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(wallet_id, c.args.text("walletId"));
         return vt::wallet_seed_delete(c.app, std::move(wallet_id));
     }},
    {"backup_store_mnemonic", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(wallet_id, c.args.text("walletId"));
         ARG(mnemonic, c.args.secret("mnemonic"));
         return bk::backup_store_mnemonic(c.app, std::move(wallet_id), std::move(mnemonic));
     }},
    {"backup_reveal_mnemonic", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(wallet_id, c.args.text("walletId"));
         ARG(pin, c.args.secret("pin"));
         return bk::backup_reveal_mnemonic(c.app, std::move(wallet_id), std::move(pin));
     }},
    {"biometric_is_available", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return sk::biometric_is_available(c.app); }},
    {"biometric_enrolled_kinds", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return sk::biometric_enrolled_kinds(c.app); }},
    {"biometric_authenticate", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(reason, c.args.text("reason"));
         return sk::biometric_authenticate(c.app, std::move(reason));
     }},
    {"onboarding_generate_mnemonic", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(word_count, c.args.byte("wordCount"));
         ARG(wallet_id, c.args.text("walletId"));
         return ob::onboarding_generate_mnemonic(c.app, word_count, std::move(wallet_id));
     }},
    {"onboarding_import_mnemonic", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(words, c.args.secret_texts("words"));
         ARG(wallet_id, c.args.text("walletId"));
         return ob::onboarding_import_mnemonic(c.app, std::move(words), std::move(wallet_id));
     }},
    {"onboarding_find_wallet_with_phrase", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(words, c.args.secret_texts("words"));
         ARG(wallet_ids, c.args.texts("walletIds"));
         return ob::onboarding_find_wallet_with_phrase(c.app, std::move(words), std::move(wallet_ids));
     }},
    {"vault_create", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(pin, c.args.secret("pin"));
         ARG(wallet_ids, c.args.texts("walletIds"));
         return vt::vault_create(c.app, std::move(pin), std::move(wallet_ids));
     }},
    {"vault_unlock", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(pin, c.args.secret("pin"));
         return vt::vault_unlock(c.app, std::move(pin));
     }},
    {"vault_lock", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return vt::vault_lock(c.app); }},
    {"vault_status", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return vt::vault_status(c.app); }},
    {"vault_change_pin", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(current_pin, c.args.secret("currentPin"));
         // Both PINs must be read before the body is called, so a bad newPin is rejected without
         // vault_change_pin having started.
         ARG(new_pin, c.args.secret("newPin"));
         return vt::vault_change_pin(c.app, std::move(current_pin), std::move(new_pin));
     }},
    {"vault_seal_legacy", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(wallet_ids, c.args.texts("walletIds"));
         return vt::vault_seal_legacy(c.app, std::move(wallet_ids));
     }},
    {"vault_destroy", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(wallet_ids, c.args.texts("walletIds"));
         return vt::vault_destroy(c.app, std::move(wallet_ids));
     }},

    // Signing and permits
    {"signer_get_public_key", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(network_id, c.args.text("networkId"));
         ARG(account_index, c.args.u32("accountIndex"));
         ARG(wallet_id, c.args.text("walletId"));
         ARG(change, c.args.opt_u32("change"));
         ARG(index, c.args.opt_u32("index"));
         return sg::signer_get_public_key(c.app, std::move(network_id), account_index, std::move(wallet_id), change, index);
     }},
    {"signer_sign_digest", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(network_id, c.args.text("networkId"));
         ARG(account_index, c.args.u32("accountIndex"));
         ARG(wallet_id, c.args.text("walletId"));
         ARG(digest, c.args.bytes("digest"));
         ARG(change, c.args.opt_u32("change"));
         ARG(index, c.args.opt_u32("index"));
         // change and index come from the same reader and so have the same type; swapping them
         // here would still compile.
         return sg::signer_sign_digest(c.app, std::move(network_id), account_index, std::move(wallet_id),
                                       std::move(digest), change, index);
     }},
    {"signer_derive_many_pubkeys", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(wallet_id, c.args.text("walletId"));
         ARG(account_index, c.args.u32("accountIndex"));
         ARG(network_ids, c.args.texts("networkIds"));
         return sg::signer_derive_many_pubkeys(c.app, std::move(wallet_id), account_index, std::move(network_ids));
     }},
    {"signer_prove_ownership", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(wallet_id, c.args.text("walletId"));
         ARG(push_token, c.args.text("pushToken"));
         ARG(entries, c.args.ownership_entries("entries"));
         return sg::signer_prove_ownership(c.app, std::move(wallet_id), std::move(push_token), std::move(entries));
     }},
    {"signing_permit_request", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         // The structured readers report failure as an ArgError just like the simple ones, so a
         // request that cannot be read ends here and the permit code does not run.
         ARG(request, c.args.permit_request("request"));
         return sp::signing_permit_request(c.app, std::move(request));
     }},
    {"signing_permit_release", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(permit_id, c.args.text("permitId"));
         return sp::signing_permit_release(c.app, std::move(permit_id));
     }},
    {"signing_permit_reset", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return sp::signing_permit_reset(c.app); }},

    // HTTP proxy
    {"proxy_fetch", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(req, c.args.proxy_fetch_request("req"));
         // Should proxy_fetch drop the reply without calling it, the page's promise is rejected
         // with "command proxy_fetch failed unexpectedly".
         hp::proxy_fetch(c.app, std::move(req), c.reply());
         return Deferred{};
     }},

    // Phishing protection
    {"phishing_check", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(url, c.args.text("url"));
         ph::phishing_check(c.app, std::move(url), c.reply());
         return Deferred{};
     }},
    {"phishing_status", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         // There are no arguments to read, but the answer still comes through the reply. Deferred
         // is the only fitting return value after that, since the resolver has already left the
         // invocation.
         ph::phishing_status(c.app, c.reply());
         return Deferred{};
     }},

    // dApp browser
    {"dapp_open_embedded", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         ARG(url, c.args.text("url"));
         ARG(injected_script, c.args.text("injectedScript"));
         ARG(x, c.args.coordinate("x"));
         ARG(y, c.args.coordinate("y"));
         ARG(width, c.args.coordinate("width"));
         ARG(height, c.args.coordinate("height"));
         ARG(allow_phishing_host, c.args.opt_text("allowPhishingHost"));
         // The four coordinates share one type, so their order has to be kept by hand to match the
         // body's parameters.
         return db::dapp_open_embedded(c.app, std::move(label), std::move(url), std::move(injected_script), x, y,
                                       width, height, std::move(allow_phishing_host));
     }},
    {"dapp_close_embedded", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         return db::dapp_close_embedded(c.app, std::move(label));
     }},
    {"dapp_resize_embedded", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         ARG(x, c.args.coordinate("x"));
         ARG(y, c.args.coordinate("y"));
         ARG(width, c.args.coordinate("width"));
         ARG(height, c.args.coordinate("height"));
         return db::dapp_resize_embedded(c.app, std::move(label), x, y, width, height);
     }},
    {"dapp_set_embedded_visible", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         ARG(visible, c.args.boolean("visible"));
         ARG(x, c.args.coordinate("x"));
         ARG(y, c.args.coordinate("y"));
         ARG(width, c.args.coordinate("width"));
         ARG(height, c.args.coordinate("height"));
         return db::dapp_set_embedded_visible(c.app, std::move(label), visible, x, y, width, height);
     }},
    {"dapp_reload_embedded", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         return db::dapp_reload_embedded(c.app, std::move(label));
     }},
    {"dapp_navigate_embedded", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         ARG(url, c.args.text("url"));
         ARG(allow_phishing_host, c.args.opt_text("allowPhishingHost"));
         return db::dapp_navigate_embedded(c.app, std::move(label), std::move(url), std::move(allow_phishing_host));
     }},
    {"dapp_back_embedded", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         return db::dapp_back_embedded(c.app, std::move(label));
     }},
    {"dapp_forward_embedded", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         return db::dapp_forward_embedded(c.app, std::move(label));
     }},
    {"dapp_post_message", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         ARG(generation, c.args.u64("generation"));
         ARG(message_json, c.args.text("messageJson"));
         return db::dapp_post_message(c.app, std::move(label), generation, std::move(message_json));
     }},
    {"dapp_bridge_post", ASYNC, DAPP_VIEWS, [](Ctx& c) -> Answer {
         ARG(message, c.args.text("message"));
         // This is the one entry granted to the dApp views. The body gets the label of the calling
         // view besides the message; that label is a view into the invocation and must be copied
         // if it is needed after the task ends.
         return db::dapp_bridge_post(c.app, c.caller, std::move(message));
     }},
    {"dapp_reconcile", SYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(label, c.args.text("label"));
         // The one dApp command that runs inline: its answer is delivered before invoke_handler
         // returns, so a slow body would hold up the calling thread.
         return db::dapp_reconcile(c.app, std::move(label));
     }},

    // Shell services
    {"export_save_file", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(suggested_name, c.args.text("suggestedName"));
         ARG(contents, c.args.bytes("contents"));
         return fe::export_save_file(c.app, std::move(suggested_name), std::move(contents));
     }},
    {"screen_shield_set", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer {
         ARG(enabled, c.args.boolean("enabled"));
         return sr::screen_shield_set(c.app, enabled);
     }},

    // Anti-tamper probes
    {"security_debugger_present", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return sr::security_debugger_present(c.app); }},
    {"security_exe_hash", ASYNC, MAIN_VIEW, [](Ctx& c) -> Answer { return sr::security_exe_hash(c.app); }},
}};

#undef ARG

// Names the permission list grants to the main view although no entry answers
// them: a call of one passes the list and is then answered as not found.
constexpr std::array<std::string_view, 4> GRANTED_WITHOUT_ENTRY = {"dev_log_append", "e2e_append_trail", "e2e_ping",
                                                                   "e2e_read_next_route"};

// The grants of every application command: the entries' own, then the names without an entry.
constexpr auto GRANTS = [] {
    // Holds 59 + 4 = 63 grants: the entries fill 0 to 58, the extra names 59 to 62. The size of
    // ENTRIES is written by hand. Too small a number does not compile, but too large a one would
    // leave a trailing entry with an empty name and a null run pointer.
    std::array<permissions::GrantedCommand, ENTRIES.size() + GRANTED_WITHOUT_ENTRY.size()> grants{};
    std::size_t i = 0;
    for (const Entry& e : ENTRIES) grants[i++] = {e.name, e.grant};
    for (std::string_view name : GRANTED_WITHOUT_ENTRY) grants[i++] = {name, MAIN_VIEW};
    return grants;
}();

// The shortest and longest names of the table: anything outside needs no search.
constexpr std::size_t MIN_NAME = [] {
    // Starts from a real entry, because a start at 0 would keep the minimum at 0. The result is
    // 10, from vault_lock.
    std::size_t n = ENTRIES[0].name.size();
    for (const Entry& e : ENTRIES) n = std::min(n, e.name.size());
    return n;
}();
constexpr std::size_t MAX_NAME = [] {
    // The result is 35, from storage_schedule_browser_data_reset.
    std::size_t n = 0;
    for (const Entry& e : ENTRIES) n = std::max(n, e.name.size());
    return n;
}();

// Two arrangements of the table: pointers ordered by name for the binary search, and names in
// table order for command_names. Both refer to ENTRIES, which has static storage, so they stay
// valid for the life of the program.
struct Index {
    std::array<const Entry*, ENTRIES.size()> sorted{};
    std::array<std::string_view, ENTRIES.size()> names{};
    Index() {
        for (std::size_t i = 0; i < ENTRIES.size(); ++i) {
            sorted[i] = &ENTRIES[i];
            names[i] = ENTRIES[i].name;
        }
        // find_entry searches with this same comparison; changing one without the other would make
        // existing commands unfindable.
        std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
    }
};

const Index& index() {
    // Built on first use, and only once even when several threads arrive together. After that it
    // is only read, so lookups need no lock.
    static const Index idx;
    return idx;
}

// The database's reads and writes take its one lock, and a write waits for the
// disk: they run one after another off the workers, so that a burst of writes
// never holds the workers that answer every other command (proxy answers,
// signer keys) while they queue for the lock.
bool is_database_command(std::string_view name) noexcept {
    // Each of these four returns its outcome from the body instead of taking the reply, so its
    // answer is settled before its task ends and the next one begins. Another command that must
    // keep its place among them has to be named here.
    return name == "storage_get" || name == "storage_set" || name == "storage_remove" || name == "storage_all_keys";
}

const Entry* find_entry(std::string_view name) noexcept {
    // With the bounds 10 and 35, e2e_ping is turned away here for its 8 characters. dev_log_append
    // has 14, goes through the search and fails the comparison after it.
    if (name.size() < MIN_NAME || name.size() > MAX_NAME) return nullptr;
    const auto& sorted = index().sorted;
    auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                               [](const Entry* e, std::string_view n) { return e->name < n; });
    if (it == sorted.end() || (*it)->name != name) return nullptr;
    return *it;
}

// Runs one entry through to its answer. inv must stay alive for the whole call, because the Ctx,
// the caller label and the duplicates pointer all refer into it.
void run_entry(platform::AppHandle& app, const Entry& entry, Invocation& inv) {
    try {
        Args args(inv.command, inv.arguments, inv.bytes_payload);
        // Has to come before the entry runs, since the arguments are read inside it.
        args.set_duplicates(&inv.duplicates);
        Ctx ctx{app, args, inv.webview_label, inv, entry.name};
        Answer answer = entry.run(ctx);
        // A Deferred matches neither branch: the body's reply holds the resolver by now and will
        // settle the call.
        if (auto* error = std::get_if<ArgError>(&answer)) {
            inv.resolver.reject(Json(std::move(error->text)));
        } else if (auto* outcome = std::get_if<Outcome>(&answer)) {
            inv.resolver.answer(std::move(*outcome));
        }
    } catch (const std::exception& e) {
        // Bodies never throw by contract; should one break it, the call still gets its one answer.
        log::error(LOG_TARGET, "[app] command {} failed unexpectedly: {}", entry.name, e.what());
        // If the exception came out of delivering the answer itself, the resolver was already
        // emptied and this reject does nothing, so the page is not answered twice.
        inv.resolver.reject(Json("command " + std::string(entry.name) + " failed unexpectedly"));
    } catch (...) {
        // Something thrown that is not a std::exception has no text to log; the page gets the same
        // message as above.
        log::error(LOG_TARGET, "[app] command {} failed unexpectedly", entry.name);
        inv.resolver.reject(Json("command " + std::string(entry.name) + " failed unexpectedly"));
    }
}

}  // namespace

void Resolver::answer(bool ok, commands::Json value) {
    // An empty function means answered already or never given a callback. answered() uses the same
    // test.
    if (!m_fn) return;
    Fn fn = std::move(m_fn);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly.
    // This happens before the call, so that if fn throws or answers again, the channel already
    // counts as used.
    m_fn = nullptr;
    fn(ok, std::move(value));
}

void Resolver::answer(commands::Outcome outcome) {
    // Read first, because take() on the moved outcome gives its content away.
    bool ok = outcome.is_ok();
    answer(ok, std::move(outcome).take());
}

std::optional<CommandMode> command_mode(std::string_view name) noexcept {
    const Entry* e = find_entry(name);
    // This also covers the four names that are granted without an entry: they have no mode.
    if (e == nullptr) return std::nullopt;
    return e->mode;
}

// The names come in table order, not sorted, and the span stays valid for the life of the program.
std::span<const std::string_view> command_names() noexcept { return index().names; }

std::span<const permissions::GrantedCommand> command_grants() noexcept { return GRANTS; }

bool invoke_handler(platform::AppHandle& app, Invocation& invocation) {
    // The lookup comes before anything is moved, so for an unknown name the caller still holds the
    // whole invocation, resolver included, and can answer it.
    const Entry* entry = find_entry(invocation.command);
    if (entry == nullptr) return false;
    if (entry->mode == CommandMode::Sync) {
        // Taking the invocation over into a local leaves the caller with a moved-from one, just as
        // in the asynchronous case, and ends its life when this call returns.
        Invocation inv = std::move(invocation);
        run_entry(app, *entry, inv);
        return true;
    }
    // The task owns the invocation; nothing keeps a handle to it or waits for it.
    auto task = std::make_shared<Invocation>(std::move(invocation));
    // An Invocation is move-only because of its Resolver; behind the shared pointer, the lambdas
    // below can be copied. They hold app by reference, so it must outlive every queued task, while
    // entry points into the constant table.
    if (is_database_command(entry->name)) {
        app.runtime().spawn_in_order([&app, entry, task] { run_entry(app, *entry, *task); });
        return true;
    }
    app.runtime().spawn([&app, entry, task] { run_entry(app, *entry, *task); });
    return true;
}

// Only builds the text; sending it is left to the caller after invoke_handler returned false. For
// e2e_ping it reads "Command e2e_ping not found".
std::string not_found_text(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

}  // namespace qarn_wallet_lib
