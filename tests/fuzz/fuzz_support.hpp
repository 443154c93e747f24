// Shared by the fuzz targets: a check that aborts (so that libFuzzer keeps the
// input), and a quiet log.
#pragma once

#include "platform/log.hpp"

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace qarn_fuzz {

/// Log lines go nowhere: refusals are logged, and millions of them slow a run.
inline void quiet_log() {
    static const bool once = [] {
        qarn_wallet_lib::log::set_test_sink([](qarn_wallet_lib::log::Level, std::string_view, std::string_view) {});
        return true;
    }();
    (void)once;
}

}  // namespace qarn_fuzz
