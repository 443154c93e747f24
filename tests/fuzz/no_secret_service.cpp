// The fuzz targets read stored texts only; none reaches the credential store, so
// the desktop's Secret Service (and libsecret with it) is left out of their build.
#include "platform/secret_store.hpp"

namespace qarn_wallet_lib::platform {

std::shared_ptr<CredentialBackend> make_secret_service_backend() { return nullptr; }

}  // namespace qarn_wallet_lib::platform
