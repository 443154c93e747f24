# cmake -DPROBE=<hd_probe> -P signer_tools_check.cmake: one known answer through the probe.
set(input "{\"phrase\": \"  Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about \", \"passphrase\": \"TREZOR\", \"paths\": [{\"kind\": \"bip32\", \"path\": \"m\"}]}")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/hd_probe_input.json" "${input}")
execute_process(COMMAND "${PROBE}" INPUT_FILE "${CMAKE_CURRENT_BINARY_DIR}/hd_probe_input.json"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "hd_probe failed (${rc}): ${out}")
endif()
string(FIND "${out}" "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04" hit)
if(hit EQUAL -1)
  message(FATAL_ERROR "hd_probe gave another seed: ${out}")
endif()
