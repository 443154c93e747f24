// What a host name looks like: the confusable skeleton of its Unicode form, so
// that names that look the same compare the same (a Cyrillic "а" like a Latin
// "a", "rn" like "m", a digit one like "l").
#pragma once

#include <string>
#include <string_view>

namespace qarn_wallet_lib::security::phishing {

/// The skeleton of `name` (ASCII host labels as the URL parser leaves them,
/// punycode "xn--" labels included): each punycode label is decoded to its
/// Unicode form, then Unicode's confusable skeleton (UTS #39, through ICU) is
/// taken and lower-cased. Dots stay where they were. A label that does not
/// decode is taken as written. Pure and thread-safe.
[[nodiscard]] std::u32string visual_skeleton(std::string_view name);

}  // namespace qarn_wallet_lib::security::phishing
