# vornel_add_test(NAME <target> SOURCES ... [LIBS ...] LABELS ... [TIMEOUT s] [PLAIN_ONLY])
# One GoogleTest binary; each test case becomes one CTest test carrying the labels.
# PLAIN_ONLY marks a binary that only unsanitized builds make; without VORNEL_COMMON_TESTS
# only those are made.
find_package(GTest REQUIRED)
include(GoogleTest)

# Every test source would parse GoogleTest, gmock and the same standard headers again: they are
# precompiled once and shared by all test programs (one more set with Qt for the widget tests).
option(VORNEL_TEST_PCH "Share precompiled headers between the test programs" ON)
set(VORNEL_TEST_PCH_HEADERS
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <regex> <set> <sstream> <string>
    <string_view> <system_error> <thread> <utility> <vector>)
set(VORNEL_TEST_QT_PCH_HEADERS
    <QAbstractButton> <QApplication> <QCheckBox> <QComboBox> <QElapsedTimer> <QLabel>
    <QPlainTextEdit> <QPushButton> <QString> <QTemporaryDir> <QTest> <QTimer>)

# In a sanitizer build the tests' own code is compiled without optimisation: under ASan+UBSan
# that halves its compile time, and every access in it is still instrumented. So it is in a
# cross build, whose tests run once under an emulator. The code under test keeps the build's
# flags.
set(VORNEL_TEST_COMPILE_OPTIONS)
if(NOT VORNEL_SANITIZE STREQUAL "" OR CMAKE_CROSSCOMPILING)
  set(VORNEL_TEST_COMPILE_OPTIONS -O0)
endif()

# The sanitizer and cross builds compile each test program's sources as one or a few units:
# GoogleTest's templates are instantiated (and instrumented) once per program instead of once
# per file. Off where tests are edited one file at a time.
if(VORNEL_SANITIZE STREQUAL "" AND NOT CMAKE_CROSSCOMPILING)
  set(unity_default OFF)
else()
  set(unity_default ON)
endif()
option(VORNEL_TEST_UNITY "Compile each test program's sources in unity batches" ${unity_default})

# The target that owns a precompiled header set; the tests reuse it, so it must see the same
# flags and definitions as they do. Qt's test library defines the folder of the test, hence one
# Qt set per folder.
function(vornel_test_pch_target out qt)
  if(qt)
    string(MAKE_C_IDENTIFIER "${CMAKE_CURRENT_SOURCE_DIR}" dir_id)
    string(MD5 dir_id "${dir_id}")
    string(SUBSTRING "${dir_id}" 0 8 dir_id)
    set(name vornel_test_pch_qt_${dir_id})
  else()
    set(name vornel_test_pch)
  endif()
  if(NOT TARGET ${name})
    set(anchor ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${anchor} CONTENT "// Owns the tests' precompiled headers.\n")
    add_library(${name} OBJECT ${anchor})
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_compile_options(${name} PRIVATE ${VORNEL_TEST_COMPILE_OPTIONS})
    if(qt)
      target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
      target_precompile_headers(${name} PRIVATE ${VORNEL_TEST_PCH_HEADERS}
                                                ${VORNEL_TEST_QT_PCH_HEADERS})
    else()
      target_precompile_headers(${name} PRIVATE ${VORNEL_TEST_PCH_HEADERS})
    endif()
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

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
  target_compile_options(${T_NAME} PRIVATE ${VORNEL_TEST_COMPILE_OPTIONS})
  if(VORNEL_TEST_UNITY)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(VORNEL_TEST_PCH)
    # The widget tests name Qt6::Test; Qt brings -fPIC and definitions of its own.
    if("Qt6::Test" IN_LIST T_LIBS)
      vornel_test_pch_target(pch ON)
    else()
      vornel_test_pch_target(pch OFF)
    endif()
    target_precompile_headers(${T_NAME} REUSE_FROM ${pch})
  endif()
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
