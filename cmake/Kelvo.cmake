# Shared settings for the project's own targets.

# Every sanitizer report ends the program, so a test that trips one fails.
if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds instrument all project code for coverage and run it under the sanitizers.
if(KELVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings as errors for project code only (third-party headers come in as SYSTEM).
function(kelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A project library: one per top folder.
function(kelvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kelvo_warnings(${name})
endfunction()

# A GoogleTest executable registered with CTest. SANITIZE marks tests that also
# run in the sanitizer configuration; in that configuration nothing else is built.
# ENV adds environment entries (NAME=value) to every discovered case.
# RUN_SERIAL keeps other tests from running beside its cases (timing checks).
function(kelvo_test name)
  cmake_parse_arguments(ARG "SANITIZE;NO_MAIN;RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(KELVO_SANITIZE AND NOT ARG_SANITIZE)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kelvo_test_support GTest::gtest GTest::gmock)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE kelvo_test_main)
  endif()
  kelvo_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The test environment is compiled into the test program (set before main
  # unless the caller's environment already has the name): a list-valued
  # ENVIRONMENT property does not survive test discovery.
  set(env QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy KELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR} ${ARG_ENV})
  set(env_lines "")
  foreach(entry ${env})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} env_name)
    math(EXPR value_at "${eq} + 1")
    string(SUBSTRING "${entry}" ${value_at} -1 env_value)
    string(APPEND env_lines "    setenv(R\"kelvo(${env_name})kelvo\", R\"kelvo(${env_value})kelvo\", 0);\n")
  endforeach()
  set(env_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cpp)
  file(GENERATE OUTPUT ${env_source} CONTENT
"#include <cstdlib>\n// Generated: the environment every case of this test program runs in.\n__attribute__((constructor)) static void kelvoTestEnvironment() {\n${env_lines}}\n")
  target_sources(${name} PRIVATE ${env_source})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${ARG_RUN_SERIAL})
  if(TARGET kelvo_all_tests)
    add_dependencies(kelvo_all_tests ${name})
  endif()
endfunction()
