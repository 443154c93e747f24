#include "lib.hpp"

#include <cstdlib>

namespace qarn_wallet_lib {

void run() {
    std::exit(0);
}

}  // namespace qarn_wallet_lib
