// Placeholder bodies of the storage commands until the encrypted database lands:
// no database can be opened. The two browser-data commands already answer as they
// will on this platform. Weak, so the real bodies replace them wherever both are linked.
#include "commands/errors.hpp"
#include "commands/storage.hpp"
#include "platform/log.hpp"

namespace qarn_wallet_lib::commands::storage {

namespace {
Outcome not_initialized() { return Outcome::fail(errors::storage_error_json(errors::StorageError::not_initialized())); }
}  // namespace

__attribute__((weak)) Outcome storage_init(platform::AppHandle&, util::SecretString, std::string, std::string) {
    return Outcome::fail(
        errors::storage_error_json(errors::StorageError::sqlite("the encrypted database is not available in this build")));
}
__attribute__((weak)) Outcome storage_get(platform::AppHandle&, std::string) { return not_initialized(); }
__attribute__((weak)) Outcome storage_set(platform::AppHandle&, std::string, std::string) { return not_initialized(); }
__attribute__((weak)) Outcome storage_remove(platform::AppHandle&, std::string) { return not_initialized(); }
__attribute__((weak)) Outcome storage_all_keys(platform::AppHandle&) { return not_initialized(); }
__attribute__((weak)) Outcome storage_close(platform::AppHandle&) { return Outcome::ok(); }
__attribute__((weak)) Outcome storage_quarantine(platform::AppHandle&, std::string) { return not_initialized(); }
__attribute__((weak)) Outcome storage_db_status(platform::AppHandle&, std::string) {
    Json status = Json::object();
    status["exists"] = false;
    status["quarantined"] = Json::array();
    return Outcome::ok(std::move(status));
}
__attribute__((weak)) Outcome storage_schedule_browser_data_reset(platform::AppHandle&, std::string_view caller_label) {
    if (caller_label == "main") return Outcome::ok(Json(false));
    log::warn("qarn_wallet_lib::commands::storage", "[storage] browser data reset refused for webview `{}`", caller_label);
    return Outcome::fail(errors::storage_error_json(errors::StorageError::forbidden()));
}
__attribute__((weak)) Outcome storage_last_browser_data_reset(platform::AppHandle&) { return Outcome::ok(); }

}  // namespace qarn_wallet_lib::commands::storage
