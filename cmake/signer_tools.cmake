# Test-only tools of the signer, built with the tests and never installed.
if(QARN_BUILD_TESTS)
  add_executable(hd_probe ${CMAKE_CURRENT_LIST_DIR}/../tests/native/tools/hd_probe.cpp)
  target_compile_options(hd_probe PRIVATE ${QARN_WARNINGS})
  target_link_libraries(hd_probe PRIVATE qarn_core)
  # The probe against the published BIP-32-over-BIP-39 answer of the standard test phrase.
  add_test(NAME HdProbe.StandardPhrase
           COMMAND ${CMAKE_COMMAND} -DPROBE=$<TARGET_FILE:hd_probe>
                   -P ${CMAKE_CURRENT_LIST_DIR}/signer_tools_check.cmake)
endif()
