# The embedded page: builds web/ with Vite into this build folder, runs the asset
# generator over the output and makes the object library qarn_embedded_assets,
# which only the executable links (the core and its tests build without the page).
if(NOT QARN_EMBED_WEB)
  return()
endif()

set(QARN_WEB_DIST "${CMAKE_BINARY_DIR}/dist" CACHE PATH "Where the page build is written before it is embedded")

add_executable(qarn_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen/asset_gen.cpp)
target_compile_options(qarn_asset_gen PRIVATE ${QARN_WARNINGS})
target_link_libraries(qarn_asset_gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto Threads::Threads)

# The page's sources, without node_modules (globbing it would be slow and pointless).
file(GLOB QARN_WEB_TOP LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/web/*)
set(QARN_WEB_INPUTS)
foreach(item ${QARN_WEB_TOP})
  get_filename_component(item_name ${item} NAME)
  if(item_name STREQUAL "node_modules")
    continue()
  endif()
  if(IS_DIRECTORY ${item})
    file(GLOB_RECURSE sub CONFIGURE_DEPENDS ${item}/*)
    list(APPEND QARN_WEB_INPUTS ${sub})
  else()
    list(APPEND QARN_WEB_INPUTS ${item})
  endif()
endforeach()

# The page's public configuration (web/relay/publicConfig.ts), all empty by
# default: relay bases, keys and ids are given to a release build here and are
# never committed. They reach Vite as VITE_* values through a settings file in
# the build folder (not the command line), which is rewritten only when a value
# changes, so that a change rebuilds the page.
set(QARN_PAGE_SETTINGS
  "QARN_RELAY_URL=VITE_PROXY_URL"
  "QARN_RELAY_FALLBACK_URLS=VITE_PROXY_FALLBACK_URLS"
  "QARN_RELAY_HMAC_KEY=VITE_PROXY_HMAC_KEY"
  "QARN_APP_SECRET=VITE_APP_SECRET"
  "QARN_WC_PROJECT_ID=VITE_WC_PROJECT_ID"
  "QARN_WC_RELAY_URL=VITE_WC_RELAY_URL"
  "QARN_BUNDLER_URL_ETH=VITE_BUNDLER_URL_ETH"
  "QARN_PAYMASTER_URL_ETH=VITE_PAYMASTER_URL_ETH"
  "QARN_PAYMASTER_ADDRESS=VITE_PAYMASTER_ADDRESS"
  "QARN_ENTRYPOINT_ADDRESS=VITE_ENTRYPOINT_ADDRESS"
  "QARN_SWAP_FEE_RECIPIENT=VITE_SWAP_FEE_RECIPIENT"
  "QARN_TRANSAK_ENVIRONMENT=VITE_TRANSAK_ENVIRONMENT"
  "QARN_CONFIG_URL=VITE_CONFIG_URL"
  "QARN_NFT_API_URL=VITE_NFT_API_URL"
  "QARN_CHAIN_ENDPOINTS=VITE_QARN_CHAIN_ENDPOINTS"
  "QARN_ONE_CLICK_QUOTE_KEY=VITE_ONE_CLICK_QUOTE_KEY"
  "QARN_SUNSWAP_URL=VITE_SUNSWAP_URL"
  "QARN_BOLTZ_API_URL=VITE_BOLTZ_API_URL"
  "QARN_STONFI_REFERRAL_ADDRESS=VITE_STONFI_REFERRAL_ADDRESS"
  "QARN_STONFI_REFERRAL_BPS=VITE_STONFI_REFERRAL_BPS"
  "QARN_STONFI_API_URL=VITE_STONFI_API_URL"
  "QARN_SPONSOR_CONTRACTS=VITE_SPONSOR_CONTRACTS"
  "QARN_SPONSOR_FEE_MAX_BPS=VITE_SPONSOR_FEE_MAX_BPS"
  "QARN_SPONSOR_FEE_CAP=VITE_SPONSOR_FEE_CAP")
set(QARN_PAGE_SETTINGS_TEXT "")
foreach(pair ${QARN_PAGE_SETTINGS})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 cmake_name)
  list(GET pair 1 vite_name)
  set(${cmake_name} "" CACHE STRING "Page setting ${vite_name} (empty by default)")
  string(REPLACE "\n" "" value "${${cmake_name}}")
  string(APPEND QARN_PAGE_SETTINGS_TEXT "${vite_name}=${value}\n")
endforeach()
if(QARN_AUTOMATION)
  # The page's end-to-end hooks (web/relay/testHooks.ts) are built in only here.
  string(APPEND QARN_PAGE_SETTINGS_TEXT "VITE_QARN_AUTOMATION=1\n")
endif()
set(QARN_PAGE_SETTINGS_FILE ${CMAKE_BINARY_DIR}/page_settings.env)
file(CONFIGURE OUTPUT ${QARN_PAGE_SETTINGS_FILE} CONTENT "${QARN_PAGE_SETTINGS_TEXT}" @ONLY)

set(QARN_WEB_STAMP ${CMAKE_BINARY_DIR}/web_build.stamp)
add_custom_command(
  OUTPUT ${QARN_WEB_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env QARN_PAGE_SETTINGS=${QARN_PAGE_SETTINGS_FILE}
          npm run build --silent -- --outDir ${QARN_WEB_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${QARN_WEB_STAMP}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
  DEPENDS ${QARN_WEB_INPUTS} ${QARN_PAGE_SETTINGS_FILE}
  COMMENT "Building the page"
  VERBATIM)

# Runs the asset generator over a page build (`dist`, written by the command that
# makes `stamp`) and makes the object library `target` of its table.
function(qarn_embed_page target dist stamp)
  set(out ${CMAKE_BINARY_DIR}/generated/${target})
  add_custom_command(
    OUTPUT ${out}/embedded_assets.cpp ${out}/embedded_assets.S
    COMMAND qarn_asset_gen ${dist} ${out}
    DEPENDS qarn_asset_gen ${stamp}
    COMMENT "Embedding ${dist}"
    VERBATIM)
  add_library(${target} OBJECT ${out}/embedded_assets.cpp ${out}/embedded_assets.S)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QARN_WARNINGS}>)
endfunction()

enable_language(ASM)
qarn_embed_page(qarn_embedded_assets ${QARN_WEB_DIST} ${QARN_WEB_STAMP})

if(QARN_BUILD_BENCH)
  # The floor page of the start-up and memory benchmarks (bench/floor): one line
  # rendered with React, embedded into a second executable, qarn-floor.
  set(QARN_FLOOR_DIST ${CMAKE_BINARY_DIR}/floor-dist)
  set(QARN_FLOOR_STAMP ${CMAKE_BINARY_DIR}/floor_build.stamp)
  file(GLOB QARN_FLOOR_INPUTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/floor/*)
  add_custom_command(
    OUTPUT ${QARN_FLOOR_STAMP}
    COMMAND npx vite build --config ${CMAKE_SOURCE_DIR}/bench/floor/vite.config.mjs --outDir ${QARN_FLOOR_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${QARN_FLOOR_STAMP}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    DEPENDS ${QARN_FLOOR_INPUTS} ${CMAKE_SOURCE_DIR}/web/core/platform/hostBridge.ts
    COMMENT "Building the floor page"
    VERBATIM)
  qarn_embed_page(qarn_floor_assets ${QARN_FLOOR_DIST} ${QARN_FLOOR_STAMP})
endif()

if(QARN_BUILD_TESTS)
  enable_testing()
  add_test(NAME AssetGenTest.KnownHashesAndIndex
    COMMAND ${CMAKE_COMMAND} -DGEN=$<TARGET_FILE:qarn_asset_gen> -DFIXTURE=${CMAKE_SOURCE_DIR}/tests/native/data/asset_gen
            -DOUT=${CMAKE_BINARY_DIR}/asset_gen_check -P ${CMAKE_SOURCE_DIR}/cmake/asset_gen_check.cmake)
endif()

# The asset benchmark answers from the real table, so it links it too (the bench
# targets are made after this file is read).
function(qarn_link_embedded_assets_into_benchmarks)
  if(TARGET assets_bench)
    target_link_libraries(assets_bench PRIVATE qarn_embedded_assets)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qarn_link_embedded_assets_into_benchmarks)
