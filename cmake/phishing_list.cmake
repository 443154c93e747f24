# The phishing list built into the executable, its pinned verifying keys and the
# mirrors of the refresh. All of them are build settings.
#
# Production builds give the two public keys and either a list file already
# signed with the first key (QARN_PHISHING_BUILTIN_LIST) or the seed file of that
# key (QARN_PHISHING_SIGNING_KEY) to sign the assembled list with. A development
# build gives neither: the build signs the list with a throwaway key that it pins
# as the first key and forgets, so no list from the mirrors ever verifies there.
set(QARN_PHISHING_KEY1 "" CACHE STRING "First pinned phishing-list key (64 hex digits); signs the built-in list. Empty: a throwaway key")
set(QARN_PHISHING_KEY1_ID "1" CACHE STRING "Key id of the first pinned phishing-list key")
set(QARN_PHISHING_KEY2 "" CACHE STRING "Second pinned phishing-list key (64 hex digits). Empty: a throwaway key")
set(QARN_PHISHING_KEY2_ID "2" CACHE STRING "Key id of the second pinned phishing-list key")
set(QARN_PHISHING_BUILTIN_LIST "" CACHE FILEPATH "A list file signed with the first pinned key, built in as it is")
set(QARN_PHISHING_SIGNING_KEY "" CACHE FILEPATH "File with the 32-byte seed (hex) of the first key, to sign the assembled built-in list")
set(QARN_PHISHING_PUBLIC_LIST "${CMAKE_SOURCE_DIR}/web/node_modules/eth-phishing-detect/src/config.json" CACHE FILEPATH
  "The public list of the eth-phishing-detect package (its config.json), built in as the \"metamask\" configuration")
set(QARN_PHISHING_OWN_LIST "${CMAKE_SOURCE_DIR}/tools/phishing/qarn_list.json" CACHE FILEPATH
  "The wallet's own list source, built in as the \"qarn\" configuration")
if(NOT DEFINED QARN_SERVICE_DOMAIN)
  set(QARN_SERVICE_DOMAIN "qarnwallet.app")
endif()
set(QARN_PHISHING_LIST_MIRRORS
  "https://releases.${QARN_SERVICE_DOMAIN}/phishing/v1/list.bin;https://releases-fallback.${QARN_SERVICE_DOMAIN}/phishing/v1/list.bin"
  CACHE STRING "The two HTTPS mirrors of the phishing list, primary first (a CMake list)")

foreach(id ${QARN_PHISHING_KEY1_ID} ${QARN_PHISHING_KEY2_ID})
  if(NOT id MATCHES "^[0-9]+$")
    message(FATAL_ERROR "phishing-list key ids are unsigned decimal numbers")
  endif()
endforeach()
if(QARN_PHISHING_KEY1_ID STREQUAL QARN_PHISHING_KEY2_ID)
  message(FATAL_ERROR "the two pinned phishing-list keys need distinct key ids")
endif()
foreach(key QARN_PHISHING_KEY1 QARN_PHISHING_KEY2)
  if(NOT "${${key}}" STREQUAL "" AND NOT "${${key}}" MATCHES "^[0-9a-fA-F]{64}$")
    message(FATAL_ERROR "${key} must be 64 hex digits")
  endif()
endforeach()
list(LENGTH QARN_PHISHING_LIST_MIRRORS mirror_count)
if(NOT mirror_count EQUAL 2)
  message(FATAL_ERROR "QARN_PHISHING_LIST_MIRRORS must name exactly two URLs")
endif()
foreach(m ${QARN_PHISHING_LIST_MIRRORS})
  if(NOT m MATCHES "^https://[^\"\\\\]+$")
    message(FATAL_ERROR "phishing-list mirrors must be https URLs")
  endif()
endforeach()

add_executable(phishing_list_maker ${CMAKE_SOURCE_DIR}/tools/phishing/list_maker.cpp)
target_compile_options(phishing_list_maker PRIVATE ${QARN_WARNINGS})
target_link_libraries(phishing_list_maker PRIVATE PkgConfig::SODIUM ZLIB::ZLIB nlohmann_json::nlohmann_json)

set(phish_gen ${CMAKE_BINARY_DIR}/generated/phishing)
file(MAKE_DIRECTORY ${phish_gen})
set(phish_cpp ${phish_gen}/builtin_list.cpp)
set(phish_list ${phish_gen}/builtin_list.bin)
set(phish_public_args "")
set(phish_deps ${QARN_PHISHING_OWN_LIST})
if(EXISTS "${QARN_PHISHING_PUBLIC_LIST}")
  set(phish_public_args --public ${QARN_PHISHING_PUBLIC_LIST})
  list(APPEND phish_deps ${QARN_PHISHING_PUBLIC_LIST})
else()
  message(WARNING "The public phishing list (${QARN_PHISHING_PUBLIC_LIST}) is missing: run scripts/setup.sh; the built-in list carries only the wallet's own entries")
endif()
if(QARN_PHISHING_KEY2 STREQUAL "")
  set(phish_pin2 throwaway:${QARN_PHISHING_KEY2_ID})
else()
  set(phish_pin2 ${QARN_PHISHING_KEY2}:${QARN_PHISHING_KEY2_ID})
endif()

if(NOT QARN_PHISHING_BUILTIN_LIST STREQUAL "")
  if(QARN_PHISHING_KEY1 STREQUAL "")
    message(FATAL_ERROR "QARN_PHISHING_BUILTIN_LIST needs QARN_PHISHING_KEY1, the key that signed it")
  endif()
  add_custom_command(OUTPUT ${phish_cpp}
    COMMAND phishing_list_maker embed --list ${QARN_PHISHING_BUILTIN_LIST}
            --pin ${QARN_PHISHING_KEY1}:${QARN_PHISHING_KEY1_ID} --pin ${phish_pin2} --out ${phish_cpp}
    DEPENDS phishing_list_maker ${QARN_PHISHING_BUILTIN_LIST}
    COMMENT "Embedding the signed built-in phishing list" VERBATIM)
elseif(NOT QARN_PHISHING_SIGNING_KEY STREQUAL "")
  if(QARN_PHISHING_KEY1 STREQUAL "")
    message(FATAL_ERROR "QARN_PHISHING_SIGNING_KEY needs QARN_PHISHING_KEY1, its public key")
  endif()
  add_custom_command(OUTPUT ${phish_cpp} BYPRODUCTS ${phish_list}
    COMMAND phishing_list_maker sign --own ${QARN_PHISHING_OWN_LIST} ${phish_public_args}
            --key-id ${QARN_PHISHING_KEY1_ID} --secret-key ${QARN_PHISHING_SIGNING_KEY} --out ${phish_list}
    COMMAND phishing_list_maker embed --list ${phish_list}
            --pin ${QARN_PHISHING_KEY1}:${QARN_PHISHING_KEY1_ID} --pin ${phish_pin2} --out ${phish_cpp}
    DEPENDS phishing_list_maker ${phish_deps} ${QARN_PHISHING_SIGNING_KEY}
    COMMENT "Signing the built-in phishing list" VERBATIM)
else()
  if(NOT QARN_PHISHING_KEY1 STREQUAL "")
    message(FATAL_ERROR "QARN_PHISHING_KEY1 is set: give QARN_PHISHING_BUILTIN_LIST or QARN_PHISHING_SIGNING_KEY too")
  endif()
  add_custom_command(OUTPUT ${phish_cpp} BYPRODUCTS ${phish_list} ${phish_gen}/throwaway_key1.pub
    COMMAND phishing_list_maker sign --own ${QARN_PHISHING_OWN_LIST} ${phish_public_args}
            --key-id ${QARN_PHISHING_KEY1_ID} --throwaway-pubkey-out ${phish_gen}/throwaway_key1.pub --out ${phish_list}
    COMMAND phishing_list_maker embed --list ${phish_list}
            --pin file=${phish_gen}/throwaway_key1.pub:${QARN_PHISHING_KEY1_ID} --pin ${phish_pin2} --out ${phish_cpp}
    DEPENDS phishing_list_maker ${phish_deps}
    COMMENT "Signing the built-in phishing list with a throwaway key" VERBATIM)
endif()

string(REPLACE ";" "\", \"" phish_mirrors_cpp "${QARN_PHISHING_LIST_MIRRORS}")
file(CONFIGURE OUTPUT ${phish_gen}/mirrors.cpp CONTENT
"// Generated by cmake/phishing_list.cmake from QARN_PHISHING_LIST_MIRRORS: do not edit.
#include \"security/phishing/builtin.hpp\"

namespace qarn_wallet_lib::security::phishing {
const std::vector<std::string>& list_mirrors() {
    static const std::vector<std::string> MIRRORS = {\"${phish_mirrors_cpp}\"};
    return MIRRORS;
}
}  // namespace qarn_wallet_lib::security::phishing
" @ONLY)

target_sources(qarn_core PRIVATE ${phish_cpp} ${phish_gen}/mirrors.cpp)

if(QARN_BUILD_TESTS)
  # Developer tool: verifies a list file, prints its header and judges URLs. Never installed.
  add_executable(phishing_list_check ${CMAKE_SOURCE_DIR}/tools/phishing/list_check.cpp)
  target_compile_options(phishing_list_check PRIVATE ${QARN_WARNINGS})
  target_link_libraries(phishing_list_check PRIVATE qarn_core)
endif()
