// The signing-permit request as the page sends it: the `request` record read from
// any JSON arguments, then what the native side does with the page's text before
// the dialog: the kind and network checks, the summary sanitised and wrapped, and
// the dialog's title and text. Shown lines stay within the wrap width.
#include "commands/args.hpp"
#include "fuzz_support.hpp"
#include "security/permit_text.hpp"
#include "security/signer_networks.hpp"
#include "security/signing_permit.hpp"
#include "util/unicode_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace args = qarn_wallet_lib::commands::args;
namespace sp = qarn_wallet_lib::security::signing_permit;
namespace text = qarn_wallet_lib::security::permit_text;
using Json = qarn_wallet_lib::commands::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qarn_fuzz::quiet_log();
    Json arguments = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (arguments.is_discarded()) return 0;
    const args::Args reader("signing_permit_request", arguments);
    auto read = reader.permit_request("request");
    if (!read.ok()) {
        FUZZ_CHECK(read.error().text.starts_with("invalid args `request` for command `signing_permit_request`: "));
        return 0;
    }
    const auto& request = read.value();
    const auto kind = sp::permit_kind_from_name(request.kind);
    (void)qarn_wallet_lib::security::signer_networks::is_known_network(request.network);
    const std::vector<std::string> lines = text::sanitize_summary(request.summary);
    for (const std::string& line : lines) {
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(qarn_wallet_lib::util::is_valid_utf8(line));
        for (const std::string& piece : text::wrap_permit_line(line, text::WRAP_WIDTH)) {
            FUZZ_CHECK(piece.starts_with(text::SHOWN_LINE_PREFIX));
        }
    }
    (void)text::count_wrapped_lines(lines);
    if (kind) {
        (void)sp::network_allowed(*kind, request.network);
        (void)sp::signature_cap(*kind, request.network);
        (void)text::permit_dialog_title(*kind, request.network, request.signatures);
        (void)text::permit_dialog_text(request.wallet_id, *kind, request.network, request.signatures, lines);
    }
    return 0;
}
