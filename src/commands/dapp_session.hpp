// Managed state of the embedded dApp views: one session per open view, keyed by
// web-view label, behind one lock. Minimal form until the dApp browser grows it.
#pragma once

#include <mutex>

namespace qarn_wallet_lib::commands::dapp_session {

struct DappSessions {
    std::mutex mutex;
};

}  // namespace qarn_wallet_lib::commands::dapp_session

namespace qarn_wallet_lib::commands {
using dapp_session::DappSessions;
}  // namespace qarn_wallet_lib::commands
