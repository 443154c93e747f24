# Generates the C++ source of the English BIP-39 word list from the committed
# text file (one word a line) into the build's generated folder.
set(QARN_BIP39_WORDS ${CMAKE_CURRENT_LIST_DIR}/../src/crypto/bip39_english.txt)
set(QARN_BIP39_SOURCE ${CMAKE_BINARY_DIR}/generated/crypto/bip39_wordlist.cpp)
add_custom_command(
  OUTPUT ${QARN_BIP39_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QARN_BIP39_WORDS} -DOUTPUT=${QARN_BIP39_SOURCE}
          -P ${CMAKE_CURRENT_LIST_DIR}/bip39_wordlist_gen.cmake
  DEPENDS ${QARN_BIP39_WORDS} ${CMAKE_CURRENT_LIST_DIR}/bip39_wordlist_gen.cmake
  COMMENT "Generating the BIP-39 English word list"
  VERBATIM)
target_sources(qarn_core PRIVATE ${QARN_BIP39_SOURCE})
