# kavor_warnings(target): our own targets build with warnings as errors.
function(kavor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(KAVOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sanitizer flags apply to every target of ours so that whole programs are
# instrumented alike.
if(KAVOR_SANITIZE STREQUAL "address")
  # g++ 12's flow analysis misfires under the sanitizers' instrumentation
  # (std::optional<std::vector<T>> "may be used uninitialized"); the plain
  # build keeps the warning as an error.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
elseif(KAVOR_SANITIZE STREQUAL "thread")
  # -Wno-tsan: g++ warns about every std::atomic_thread_fence, which Asio's
  # reference counts use; without it -Werror stops the build of the Beast unit.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT KAVOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KAVOR_SANITIZE must be '', 'address' or 'thread'")
endif()

# kavor_component(name DIR dir [DEPS ...]): a component's static library
# kavor_<name>, built from every .cpp in its folder (not its subfolders).
# Includes are rooted at src/, so code writes #include "graph/graph.h".
function(kavor_component name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  if(sources)
    add_library(kavor_${name} STATIC ${sources})
    target_include_directories(kavor_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(kavor_${name} PUBLIC ${ARG_DEPS})
    kavor_warnings(kavor_${name})
  else()
    # Empty until its first feature lands; still a target others can link.
    add_library(kavor_${name} INTERFACE)
    target_include_directories(kavor_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(kavor_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(kavor::${name} ALIAS kavor_${name})
endfunction()

# kavor_tests(name [DIR dir] DEPS ...): one GoogleTest binary per component,
# from every .cpp in its folder, labelled with the component's name.
function(kavor_tests name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} kavor::test_support GTest::gtest GTest::gmock kavor::test_main)
  kavor_warnings(${name}_tests)
  gtest_discover_tests(${name}_tests
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    PROPERTIES LABELS ${name}
    DISCOVERY_TIMEOUT 60)
endfunction()

# The environment variables the engine, sysml-ls and its launcher read. No
# test inherits them from the caller's shell: the main of every test binary
# clears them (tests/support/environment.h), and kavor_clear_program_variables
# has ctest clear them for the tests that run scripts or benchmarks. A test
# that depends on one sets it itself.
set(KAVOR_PROGRAM_VARIABLES
  PORT HOST KAVOR_HOST FRONTEND_ORIGIN LSP_COMMAND MODEL_DIR
  KAVOR_REMOTE_ACCESS KAVOR_REMOTE_TOKEN KAVOR_REMOTE_ALLOWED_HOSTS KAVOR_REMOTE_ALLOWED_ORIGINS
  KAVOR_LSP_SERVER KAVOR_NODE KAVOR_LOG_DIR KAVOR_WRITE_TIMING
  KAVOR_TEST_CRASH_AT KAVOR_TEST_FAIL_AT KAVOR_NO_UPDATE_CHECK KAVOR_LEAK_CHECK_ON_SIGTERM
  SYSML_LS_BIN SYSML_LS_LIBRARY SYSML_LS_LOG SYSML_LS_TEST_FAULT)

# kavor_clear_program_variables(): every test added with add_test in the
# current folder so far runs without the program variables (a test's own
# ENVIRONMENT settings still apply on top). Called last in every folder that
# adds tests with add_test.
function(kavor_clear_program_variables)
  set(unset)
  foreach(name ${KAVOR_PROGRAM_VARIABLES})
    list(APPEND unset "${name}=unset:")
  endforeach()
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT_MODIFICATION "${unset}")
  endif()
endfunction()
