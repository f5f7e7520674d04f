# Writes the demo catalogue.json: the template with the demo accounts'
# password hashes filled in by the server's own hashing.
# Variables: TEMPLATE, OUT, SERVER.

file(READ "${TEMPLATE}" catalogue)
foreach(pair "PHONE;kelvo-demo-1" "EMAIL;kelvo-demo-2")
  list(GET pair 0 name)
  list(GET pair 1 password)
  # The password goes in on stdin, never on a command line.
  file(WRITE "${OUT}/password.tmp" "${password}")
  execute_process(COMMAND "${SERVER}" --hash-password INPUT_FILE "${OUT}/password.tmp" OUTPUT_VARIABLE hash
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE "${OUT}/password.tmp")
  if(NOT rc EQUAL 0 OR hash STREQUAL "")
    message(FATAL_ERROR "demo catalogue: hashing the ${name} password failed")
  endif()
  string(REPLACE "@HASH_${name}@" "${hash}" catalogue "${catalogue}")
endforeach()
file(WRITE "${OUT}/catalogue.json" "${catalogue}")
