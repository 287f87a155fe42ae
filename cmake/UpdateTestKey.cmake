# The development build's update key pair, made once per build tree: the
# local service signs manifests with the private key, the program trusts the
# public one. Nothing of it is ever committed.
set(SNAPLARK_UPDATE_TEST_KEY "${CMAKE_BINARY_DIR}/update-test-key.pem")
if(NOT EXISTS "${SNAPLARK_UPDATE_TEST_KEY}")
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  execute_process(
    COMMAND "${OPENSSL_PROGRAM}" genpkey -algorithm ed25519 -out "${SNAPLARK_UPDATE_TEST_KEY}"
    RESULT_VARIABLE _status ERROR_VARIABLE _errors)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "update test key not generated: ${_errors}")
  endif()
endif()
find_program(OPENSSL_PROGRAM openssl REQUIRED)
# The raw key is the last 32 bytes of its DER form.
execute_process(
  COMMAND "${OPENSSL_PROGRAM}" pkey -in "${SNAPLARK_UPDATE_TEST_KEY}" -pubout -outform DER
  COMMAND tail -c 32
  COMMAND "${OPENSSL_PROGRAM}" base64 -A
  OUTPUT_VARIABLE SNAPLARK_UPDATE_TEST_PUBLIC_KEY
  RESULT_VARIABLE _status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
string(LENGTH "${SNAPLARK_UPDATE_TEST_PUBLIC_KEY}" _length)
if(NOT _status EQUAL 0 OR NOT _length EQUAL 44)
  message(FATAL_ERROR "update test key unreadable: ${SNAPLARK_UPDATE_TEST_KEY}")
endif()
