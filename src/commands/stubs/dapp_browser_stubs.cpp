// Placeholder bodies of the dApp browser commands until it lands: no embedded view
// can be opened, so every label is unknown and no caller is a dApp view. Weak, so
// the real bodies replace them wherever both are linked.
#include "commands/dapp_browser.hpp"
#include "commands/errors.hpp"

namespace qarn_wallet_lib::commands::dapp_browser {

namespace {
// Shared refusal of the commands that address a view by its label. The record has the kind
// not_found and carries the label it was given, so the caller can tell which view was meant.
Outcome not_found(const std::string& label) {
    Json record = errors::error_json_kind("not_found");
    errors::error_json_message(record, "label", label);
    return Outcome::fail(errors::error_json_end(std::move(record)));
}
}  // namespace

__attribute__((weak)) Outcome dapp_open_embedded(platform::AppHandle&, std::string label, std::string, std::string, double,
                                                 double, double, double, std::optional<std::string>) {
    // Opening refuses in the same way, so no label becomes known through this body and the
    // refusals below stay consistent with it.
    return not_found(label);
}
// Succeeds for any label, unlike resize or reload: with no view open, the state a close asks for
// already holds, so clean-up in a caller meets no error.
__attribute__((weak)) Outcome dapp_close_embedded(platform::AppHandle&, std::string) { return Outcome::ok(); }
__attribute__((weak)) Outcome dapp_resize_embedded(platform::AppHandle&, std::string label, double, double, double, double) {
    return not_found(label);
}
__attribute__((weak)) Outcome dapp_set_embedded_visible(platform::AppHandle&, std::string label, bool, double, double, double,
                                                        double) {
    return not_found(label);
}
__attribute__((weak)) Outcome dapp_reload_embedded(platform::AppHandle&, std::string label) { return not_found(label); }
__attribute__((weak)) Outcome dapp_navigate_embedded(platform::AppHandle&, std::string label, std::string,
                                                     std::optional<std::string>) {
    return not_found(label);
}
__attribute__((weak)) Outcome dapp_back_embedded(platform::AppHandle&, std::string label) { return not_found(label); }
__attribute__((weak)) Outcome dapp_forward_embedded(platform::AppHandle&, std::string label) { return not_found(label); }
// The message is dropped, not queued, and the refusal tells the sender so.
__attribute__((weak)) Outcome dapp_post_message(platform::AppHandle&, std::string label, std::uint64_t, std::string) {
    return not_found(label);
}
// Uses its own kind and adds no label, because the refusal concerns who is calling and not which
// view is addressed.
__attribute__((weak)) Outcome dapp_bridge_post(platform::AppHandle&, std::string_view, std::string) {
    return Outcome::fail(errors::error_json_end(errors::error_json_kind("not_a_dapp_webview")));
}
// With no view open there is nothing to reconcile, so this is a success without a value.
__attribute__((weak)) Outcome dapp_reconcile(platform::AppHandle&, std::string) { return Outcome::ok(); }

}  // namespace qarn_wallet_lib::commands::dapp_browser
