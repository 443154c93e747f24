// One raw bridge message up to the permission check: the call id, the caller's
// cap, the strict JSON body under the nesting limit, then the permission list for
// the main view and for a dApp view. Every reply is JSON, and a call that is read
// names an id the page could have sent. The list is one of the program's shape
// (main-view grants, the dApp views' bridge, the opener's scope); the program's
// own is assembled from the command table, which this build leaves out.
#include "fuzz_support.hpp"
#include "ipc_message.hpp"
#include "permissions.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace ipc = qarn_wallet_lib::ipc;
namespace permissions = qarn_wallet_lib::permissions;
using Json = qarn_wallet_lib::commands::Json;

namespace {

std::size_t depth_of(const Json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
}

const permissions::PermissionList& fuzz_list() {
    static const permissions::GrantedCommand grants[] = {
        {"vault_status"},
        {"storage_get"},
        {"e2e_ping"},
        {"plugin:event|listen"},
        {"plugin:opener|open_url", permissions::Grant::MainView, permissions::HTTPS_LINK_SCOPE},
        {"dapp_bridge_post", permissions::Grant::DappViews},
    };
    static const permissions::PermissionList list = permissions::build_permission_list(grants);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qarn_fuzz::quiet_log();
    static const permissions::Caller callers[] = {
        {"main", "main", true, "app://localhost/"},
        {"dapp-emb-1-1700000000000", "main", false, "https://app.example.org/"},
    };
    for (const permissions::Caller& caller : callers) {
        std::string raw(reinterpret_cast<const char*>(data), size);
        auto read = ipc::read_message(caller.webview_label, raw);
        FUZZ_CHECK(raw.find_first_not_of('\0') == std::string::npos);  // the raw text is wiped
        if (const auto* reply = std::get_if<std::string>(&read)) {
            FUZZ_CHECK(Json::accept(*reply));
            continue;
        }
        ipc::CallMessage& call = std::get<ipc::CallMessage>(read);
        FUZZ_CHECK(ipc::read_call_id(call.id + ":").has_value());
        FUZZ_CHECK(Json::accept(ipc::reply_text(call.id, true, Json::array())));
        // The message object itself is one level.
        FUZZ_CHECK(depth_of(call.arguments) + 1 <= ipc::MAX_MESSAGE_DEPTH);
        (void)fuzz_list().check(call.command, caller);
        ipc::wipe_strings(call.arguments);
    }
    return 0;
}
