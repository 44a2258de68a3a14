# Authenticode signatures (osslsigncode) on the three programs and on the installer. A release
# build names its certificate and key (PEM files); without them a throwaway self-signed
# certificate is made in the build tree, so that every build signs as a release does (Windows
# does not trust that one; the tests do, by name).
set(VORNEL_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM) for the Windows programs")
set(VORNEL_SIGN_KEY "" CACHE FILEPATH "Its private key (PEM)")
find_program(VORNEL_OSSLSIGNCODE osslsigncode)
set(sign_commands)
set(VORNEL_TEST_SIGN_CERT "" CACHE INTERNAL "")
if(VORNEL_OSSLSIGNCODE)
  if(VORNEL_SIGN_CERT AND VORNEL_SIGN_KEY)
    set(sign_cert ${VORNEL_SIGN_CERT})
    set(sign_key ${VORNEL_SIGN_KEY})
  else()
    find_program(VORNEL_OPENSSL openssl REQUIRED)
    set(sign_cert ${CMAKE_CURRENT_BINARY_DIR}/test-signing.crt)
    set(sign_key ${CMAKE_CURRENT_BINARY_DIR}/test-signing.key)
    set(VORNEL_TEST_SIGN_CERT ${sign_cert} CACHE INTERNAL "")
    add_custom_command(OUTPUT ${sign_cert} ${sign_key}
      COMMAND ${VORNEL_OPENSSL} req -x509 -newkey rsa:3072 -nodes -days 3650
              -subj "/CN=Vornel test signing" -addext extendedKeyUsage=codeSigning
              -keyout ${sign_key} -out ${sign_cert} 2> ${CMAKE_CURRENT_BINARY_DIR}/test-signing.log
      COMMENT "A throwaway certificate to sign the Windows programs with")
  endif()
  # vornel_sign_commands(OUT FILE): in OUT, the commands that sign FILE in place.
  function(vornel_sign_commands out file)
    set(${out} COMMAND ${VORNEL_OSSLSIGNCODE} sign -certs ${sign_cert} -key ${sign_key}
                       -n Vornel -h sha256 -in ${file} -out ${file}.signed
               COMMAND ${CMAKE_COMMAND} -E rename ${file}.signed ${file} PARENT_SCOPE)
  endfunction()
else()
  message(STATUS "osslsigncode not found: the Windows programs are not signed")
endif()
