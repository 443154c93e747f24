# The network layer: ICU for UTS #46 host processing and charset decoding, the
# build settings of the HTTP proxy, and the URL probe used by the parser's
# differential test (built with the tests, never installed).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
target_link_libraries(qarn_core PUBLIC PkgConfig::ICU)

set(QARN_SERVICE_DOMAIN "qarnwallet.app" CACHE STRING
  "Registrable domain of the wallet's own services (lower case, no trailing dot); a request that starts there may not be redirected to another host")
set(QARN_PROXY_BODY_CAP "33554432" CACHE STRING
  "Largest answer body, in bytes, that the HTTP proxy reads before it fails the request")
if(NOT QARN_PROXY_BODY_CAP MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "QARN_PROXY_BODY_CAP must be a positive byte count")
endif()
if(NOT QARN_SERVICE_DOMAIN MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
  message(FATAL_ERROR "QARN_SERVICE_DOMAIN must be a lower-case domain without a trailing dot")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/net/net_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/net_settings.hpp @ONLY)

if(QARN_BUILD_TESTS)
  add_executable(url_probe ${CMAKE_SOURCE_DIR}/tools/url_probe.cpp)
  target_compile_options(url_probe PRIVATE ${QARN_WARNINGS})
  target_link_libraries(url_probe PRIVATE qarn_core)
endif()
