#include "ipc_message.hpp"

#include "platform/log.hpp"
#include "util/secure.hpp"
#include "util/strict_json.hpp"

#include <set>
#include <vector>

namespace qarn_wallet_lib::ipc {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::ipc";
constexpr std::size_t MAX_ID_DIGITS = 16;  // 9007199254740991

std::string dump(const Json& value) {
    // Replacement instead of an exception: a body's text that is not valid UTF-8
    // must still produce an answer.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// Notes, while a message is parsed, every member name that an object repeats
/// inside an argument's value ({"args": {"<argument>": {... "f": 1, "f": 2 ...}}}),
/// under the argument's key.
struct DuplicateFields {
    std::vector<std::set<std::string, std::less<>>> seen;  //!< names met, per open container
    std::vector<std::string> path;                         //!< the member name at each level ("" for arrays)
    std::map<std::string, std::string, std::less<>> found;

    void see(Json::parse_event_t event, const Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                seen.emplace_back();
                path.emplace_back();
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!seen.empty()) seen.pop_back();
                if (!path.empty()) path.pop_back();
                break;
            case Json::parse_event_t::key: {
                if (seen.empty() || !parsed.is_string()) break;
                const std::string& name = parsed.get_ref<const std::string&>();
                path.back() = name;
                if (!seen.back().insert(name).second && path.size() >= 3 && path[0] == "args")
                    found.try_emplace(path[1], name);
                break;
            }
            case Json::parse_event_t::value: break;
        }
    }
};

/// The command name of a body that is exactly {"cmd":"<name>"} or
/// {"cmd":"<name>","args":{}}, with a name of letters, digits and "_:|-": such a
/// body is strict JSON within every limit, with no escapes and no repeated member,
/// so it is read without the general parser (the page sends most calls so). None
/// for every other body, which the general parser reads.
std::optional<std::string_view> plain_call(std::string_view body) noexcept {
    constexpr std::string_view head = "{\"cmd\":\"";
    if (body.size() <= head.size() || body.substr(0, head.size()) != head) return std::nullopt;
    std::size_t end = head.size();
    for (; end < body.size() && body[end] != '"'; ++end) {
        const char c = body[end];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == ':' || c == '|' || c == '-';
        if (!plain) return std::nullopt;
    }
    if (end == head.size() || end == body.size()) return std::nullopt;
    const std::string_view tail = body.substr(end + 1);
    if (tail != "}" && tail != ",\"args\":{}}") return std::nullopt;
    return body.substr(head.size(), end - head.size());
}

}  // namespace

std::size_t message_cap(std::string_view webview_label) noexcept {
    return webview_label == "main" ? MAIN_MESSAGE_CAP : DAPP_MESSAGE_CAP;
}

std::optional<std::string_view> read_call_id(std::string_view raw) noexcept {
    const std::size_t colon = raw.find(':');
    if (colon == std::string_view::npos || colon < 1 || colon > MAX_ID_DIGITS) return std::nullopt;
    // A leading zero would be pasted into the reply as a number that is not JSON.
    if (raw[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        if (raw[i] < '0' || raw[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(raw[i] - '0');  // 16 digits fit 64 bits
    }
    // Above 2^53 - 1 the page's number is rounded and its reply could not be matched.
    if (value > MAX_CALL_ID) return std::nullopt;
    return raw.substr(0, colon);
}

std::variant<CallMessage, std::string> read_message(std::string_view label, std::string& raw) {
    const auto id_view = read_call_id(raw);
    if (!id_view) {
        util::wipe(raw);
        return reply_text("null", false, Json("malformed bridge message"));
    }
    std::string id(*id_view);
    const std::size_t body_size = raw.size() - id.size() - 1;
    const std::size_t cap = message_cap(label);
    if (body_size > cap) {
        util::wipe(raw);
        log::warn(LOG_TARGET, "[app] refused a message of {} bytes from webview `{}` (limit {})", body_size, label,
                  cap);
        return reply_text(id, false,
                          Json("IPC message of " + std::to_string(body_size) + " bytes exceeds the limit of " +
                               std::to_string(cap) + " bytes"));
    }

    if (const auto name = plain_call(std::string_view(raw).substr(id.size() + 1))) {
        CallMessage call{std::move(id), std::string(*name), Json::object(), {}};
        util::wipe(raw);
        return call;
    }

    // Strict reading with a nesting limit: a deep value costs memory and its
    // destruction recurses. Members given twice keep the last one in the value and
    // are noted for the argument readers.
    util::json::StrictError failure;
    DuplicateFields duplicates;
    std::optional<Json> message =
        util::json::read_strict(std::string_view(raw).substr(id.size() + 1), failure,
                                util::json::StrictLimits{.refuse_duplicates = false, .max_depth = MAX_MESSAGE_DEPTH},
                                [&](Json::parse_event_t e, const Json& p) { duplicates.see(e, p); });
    util::wipe(raw);

    std::string error;
    if (!message && failure.kind == util::json::StrictError::Kind::TooDeep) {
        error = "IPC message nested too deeply";
    } else if (!message || !message->is_object()) {
        error = "IPC message is not a JSON object";
    } else if (auto cmd = message->find("cmd"); cmd == message->end() || !cmd->is_string()) {
        error = "IPC message names no command";
    }
    if (!error.empty()) {
        if (message) wipe_strings(*message);
        return reply_text(id, false, Json(error));
    }

    CallMessage call{std::move(id), std::move((*message)["cmd"].get_ref<std::string&>()), Json::object(),
                     std::move(duplicates.found)};
    if (auto it = message->find("args"); it != message->end()) call.arguments = std::move(*it);
    return call;
}

std::string reply_text(std::string_view id, bool ok, const Json& value) {
    std::string text = "{\"id\":";
    text.append(id).append(ok ? ",\"ok\":true,\"v\":" : ",\"ok\":false,\"v\":");
    text.append(dump(value)).append("}");
    return text;
}

std::optional<ReplyParts> split_reply(std::string_view text) noexcept {
    constexpr std::string_view head = "{\"id\":";
    constexpr std::string_view ok_mark = ",\"ok\":true,\"v\":";
    constexpr std::string_view error_mark = ",\"ok\":false,\"v\":";
    if (text.size() < head.size() + 2 || text.substr(0, head.size()) != head || text.back() != '}') return std::nullopt;
    // The id is digits or null, so the first comma ends it.
    const std::size_t comma = text.find(',', head.size());
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(comma, text.size() - 1 - comma);
    for (const auto& [mark, ok] : {std::pair{ok_mark, true}, std::pair{error_mark, false}}) {
        if (rest.size() > mark.size() && rest.substr(0, mark.size()) == mark) {
            return ReplyParts{ok, rest.substr(mark.size())};
        }
    }
    return std::nullopt;
}

void wipe_strings(Json& value) noexcept {
    if (value.is_string()) {
        util::wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) wipe_strings(item);
    }
}

}  // namespace qarn_wallet_lib::ipc
