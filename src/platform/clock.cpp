#include "platform/app.hpp"

namespace qarn_wallet_lib::platform {
namespace {
class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point mono_now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}
}  // namespace qarn_wallet_lib::platform
