# vornel_add_test(NAME <target> SOURCES ... [LIBS ...] LABELS ... [TIMEOUT s] [PLAIN_ONLY])
# One GoogleTest binary; each test case becomes one CTest test carrying the labels.
# PLAIN_ONLY marks a binary that only unsanitized builds make; without VORNEL_COMMON_TESTS
# only those are made.
find_package(GTest REQUIRED)
include(GoogleTest)

function(vornel_add_test)
  cmake_parse_arguments(T "PLAIN_ONLY" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VORNEL_COMMON_TESTS AND NOT T_PLAIN_ONLY)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  set(props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (Wine) each start costs; one test per binary runs all its cases.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ${props})
endfunction()
