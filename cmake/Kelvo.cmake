# Shared settings for the project's own targets.

if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds instrument all project code for coverage and run it under the sanitizers.
if(KELVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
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
function(kelvo_test name)
  cmake_parse_arguments(ARG "SANITIZE;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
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
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;KELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}")
  if(TARGET kelvo_all_tests)
    add_dependencies(kelvo_all_tests ${name})
  endif()
endfunction()
