// The native core's root: the entry's run function, the setup step and the command table.
#pragma once

namespace qarn_wallet_lib {

/// Prepares the process, builds the application and runs the event loop. Never returns.
[[noreturn]] void run();

}  // namespace qarn_wallet_lib
