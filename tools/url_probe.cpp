// Developer tool: reads one URL per line on standard input and prints, for each,
// a JSON line with the parsed components, or {"failure":true}. A line that begins
// with a double quote is read as a JSON string. An optional first
// argument is the base URL. The parser's differential test feeds the same lines to
// the JavaScript URL class and compares.
#include "net/url.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    namespace url = qarn_wallet_lib::net::url;
    std::optional<url::Url> base;
    if (argc > 1) {
        base = url::parse(argv[1]);
        if (!base) {
            std::cerr << "base URL does not parse\n";
            return 2;
        }
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        // A line that begins with a quote is a JSON string, so that tabs, newlines
        // and other controls survive; any other line is the URL itself.
        std::string input = line;
        if (!line.empty() && line.front() == '"') {
            try {
                input = nlohmann::json::parse(line).get<std::string>();
            } catch (const std::exception&) {
                std::cout << "{\"error\":\"line is not a JSON string\"}\n";
                continue;
            }
        }
        auto u = url::parse(input, base ? &*base : nullptr);
        nlohmann::ordered_json out;
        if (!u) {
            out["failure"] = true;
        } else {
            out["href"] = u->href();
            out["origin"] = u->origin();
            out["protocol"] = u->protocol();
            out["username"] = u->username();
            out["password"] = u->password();
            out["host"] = u->host();
            out["hostname"] = u->hostname();
            out["port"] = u->port() ? std::to_string(*u->port()) : std::string();
            out["pathname"] = u->pathname();
            out["search"] = u->search();
            out["hash"] = u->hash();
        }
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return 0;
}
