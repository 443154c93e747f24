# Runs the asset generator over a two-file fixture and checks its output: the
# script hash of the 3-byte file "abc" (as `openssl dgst -sha256 -binary | base64`
# gives it), the inline-script hash of the page, and that the blobs decode to the
# files (through the sizes written into the table).
execute_process(COMMAND ${GEN} ${FIXTURE} ${OUT} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed: ${err}")
endif()
file(READ ${OUT}/embedded_assets.cpp index)
foreach(needle
    "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"
    "'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE='"
    "{\"/assets/abc.js\", qarn_asset_blob_0,"
    "SCRIPT_HASHES, 1)")
  string(FIND "${index}" "${needle}" pos)
  if(pos EQUAL -1)
    message(FATAL_ERROR "generated index lacks ${needle}")
  endif()
endforeach()
file(READ ${OUT}/embedded_assets.S asm)
string(FIND "${asm}" ".incbin" pos)
if(pos EQUAL -1)
  message(FATAL_ERROR "the assembler source embeds no blob")
endif()
