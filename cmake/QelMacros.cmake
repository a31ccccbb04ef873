# Helpers shared by every program and test of the project.

# Every program lands in <build>/bin, which tests put first on PATH.
set(QEL_BIN_DIR ${PROJECT_BINARY_DIR}/bin)
# Data that test fixtures derive once per build tree (fitted tensors, ...).
set(QEL_TEST_DATA_DIR ${PROJECT_BINARY_DIR}/testdata)

# How the sanitizers of a QEL_SANITIZE build report: every report ends the
# program with a failure status; leaks inside VTK and Qt are suppressed.
# An allocation too large to be met returns null (std::bad_alloc) as it does
# without the sanitizer, so that a header announcing a huge image is refused
# with the programs' own message instead of aborting. The strict string checks
# stay, but not on strndup: the X keyboard library of the viewer's connection
# copies names that are not NUL-terminated with strndup, which is correct, and
# the strict check reads past them.
set(QEL_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:intercept_strndup=0:check_initialization_order=1:allocator_may_return_null=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/sanitizers/leaks.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=second_deadlock_stack=1")
# ITK's pool of threads hands work out and waits for it through
# atomics and futexes of its own, uninstrumented library, which the thread
# sanitizer cannot see: every write of a worker would race with the caller's
# reads after the wait. A thread build runs ITK's filters on the
# platform threads instead, started and joined per call, whose ordering it
# sees. VTK's parallel loops likewise run on its own threads
# (standard threads, mutexes and condition variables) instead of its default
# task library, which synchronises the same unseen way.
if(QEL_SANITIZE MATCHES "thread")
  list(APPEND QEL_SANITIZER_ENVIRONMENT "ITK_GLOBAL_DEFAULT_THREADER=Platform" "VTK_SMP_BACKEND_IN_USE=STDThread")
endif()
# Programs and tests that open a window: Qt unloads its
# platform plugins at exit, and blocks they left behind can then no longer be
# told from the project's by their library, so these run without the leak
# check; the address and undefined-behaviour checks stay.
list(TRANSFORM QEL_SANITIZER_ENVIRONMENT REPLACE "detect_leaks=1" "detect_leaks=0"
  OUTPUT_VARIABLE QEL_SANITIZER_ENVIRONMENT_WINDOWED)
# Their threads are Qt's and the GL driver's, whose ordering
# the thread sanitizer cannot see (testing/sanitizers/threads-windowed.supp).
list(TRANSFORM QEL_SANITIZER_ENVIRONMENT_WINDOWED REPLACE "^TSAN_OPTIONS=(.*)"
  "TSAN_OPTIONS=\\1:suppressions=${PROJECT_SOURCE_DIR}/testing/sanitizers/threads-windowed.supp")

# Reuses the project's precompiled toolkit headers.
function(qel_use_pch target)
  if(TARGET qel_pch)
    target_precompile_headers(${target} REUSE_FROM qel_pch)
  endif()
endfunction()

# qel_add_program(<name> [SOURCES ...] [LIBRARIES ...])
# A program built from <name>.cxx in the current directory (plus SOURCES).
function(qel_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${name}.cxx ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qelcommon ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QEL_BIN_DIR})
  qel_use_pch(${name})
  install(TARGETS ${name} RUNTIME DESTINATION bin)
  # Every program's help is tested (testing/CMakeLists.txt).
  set_property(GLOBAL APPEND PROPERTY QEL_PROGRAMS ${name})
endfunction()

# qel_add_gtest(<name> SOURCES ... [LIBRARIES ...])
# A GoogleTest executable whose tests CTest discovers one by one.
function(qel_add_gtest name)
  if(NOT QEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qeltesting qelcommon ${ARG_LIBRARIES})
  qel_use_pch(${name})
  set(environment "PATH=${QEL_BIN_DIR}:$ENV{PATH}" "QEL_MODULE_DIR=${QEL_BIN_DIR}")
  if(QEL_SANITIZE)
    list(APPEND environment ${QEL_SANITIZER_ENVIRONMENT})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # The discovery script would take a list of variables for pairs of property
  # names and values; a script included after it sets them on every test found.
  set(environment_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${environment_script}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${environment}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_script})
endfunction()

# qel_add_program_test(NAME <name> COMMAND <program> [args...]
#   [EXIT_CODE <n>] [STDOUT <regex>...] [STDERR <regex>...]
#   [NOT_STDOUT <regex>...] [NOT_STDERR <regex>...]
#   [EXISTS <file>...] [NOT_EXISTS <file>...]     (a name with * or ? matches any file)
#   [COMPARE <output> <expected> <abs-tolerance>]...
#   [SETUP <command line>]... [FILE_SIZE_LIMIT <bytes>] [FIXTURES_REQUIRED ...])
# Runs the program in a fresh directory <build>/<name>.dir and checks its exit
# status (default 0; a signal always fails), its console output, files and
# images, and that no unfinished output is left behind. FILE_SIZE_LIMIT runs
# the program as on a full disk: writes beyond that file size fail. Each SETUP line is
# one command (split like a shell line) run first in the same directory. In
# every argument @DATA@ stands for the derived test data directory and
# @SOURCE@ for the source tree.
function(qel_add_program_test)
  if(NOT QEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;EXIT_CODE;FILE_SIZE_LIMIT"
    "COMMAND;STDOUT;STDERR;NOT_STDOUT;NOT_STDERR;EXISTS;NOT_EXISTS;COMPARE;SETUP;FIXTURES_REQUIRED;LABELS"
    ${ARGN})
  set(runner_args --workdir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.dir)
  if(DEFINED ARG_EXIT_CODE)
    list(APPEND runner_args --exit-code ${ARG_EXIT_CODE})
  endif()
  if(DEFINED ARG_FILE_SIZE_LIMIT)
    list(APPEND runner_args --file-size-limit ${ARG_FILE_SIZE_LIMIT})
  endif()
  foreach(kind STDOUT STDERR NOT_STDOUT NOT_STDERR EXISTS NOT_EXISTS SETUP)
    string(TOLOWER ${kind} flag)
    string(REPLACE "_" "-" flag ${flag})
    foreach(item IN LISTS ARG_${kind})
      list(APPEND runner_args --${flag} "${item}")
    endforeach()
  endforeach()
  list(LENGTH ARG_COMPARE n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 3)
      math(EXPR j "${i} + 1")
      math(EXPR k "${i} + 2")
      list(GET ARG_COMPARE ${i} out)
      list(GET ARG_COMPARE ${j} expected)
      list(GET ARG_COMPARE ${k} tol)
      list(APPEND runner_args --compare ${out} ${expected} ${tol})
    endforeach()
  endif()
  add_test(NAME ${ARG_NAME}
    COMMAND ${QEL_PYTHON} ${PROJECT_SOURCE_DIR}/testing/run_program_test.py ${runner_args} -- ${ARG_COMMAND})
  qel_set_test_environment(${ARG_NAME})
  foreach(prop FIXTURES_REQUIRED LABELS)
    if(ARG_${prop})
      set_property(TEST ${ARG_NAME} PROPERTY ${prop} ${ARG_${prop}})
    endif()
  endforeach()
endfunction()

# qel_add_script_test(NAME <name> SCRIPT <python file> [ARGS ...]
#   [FIXTURES_REQUIRED ...] [FIXTURES_SETUP ...])
# Runs a Python test script of the current source directory in a fresh
# directory <build>/<name>.dir, with the programs on PATH and the testing
# helpers (qeltest) importable.
function(qel_add_script_test)
  if(NOT QEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;SCRIPT" "ARGS;FIXTURES_REQUIRED;FIXTURES_SETUP;LABELS" ${ARGN})
  add_test(NAME ${ARG_NAME}
    COMMAND ${QEL_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT} ${ARG_ARGS}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_property(TEST ${ARG_NAME} APPEND PROPERTY ENVIRONMENT "QEL_WORKDIR=${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.dir")
  qel_set_test_environment(${ARG_NAME})
  foreach(prop FIXTURES_REQUIRED FIXTURES_SETUP LABELS)
    if(ARG_${prop})
      set_property(TEST ${ARG_NAME} PROPERTY ${prop} ${ARG_${prop}})
    endif()
  endforeach()
endfunction()

function(qel_set_test_environment test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "PATH=${QEL_BIN_DIR}:$ENV{PATH}"
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/testing"
    "QEL_TEST_DATA=${QEL_TEST_DATA_DIR}"
    "QEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    # The modules (formats) for test programs that do not live beside them.
    "QEL_MODULE_DIR=${QEL_BIN_DIR}")
  if(QEL_SANITIZE)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${QEL_SANITIZER_ENVIRONMENT})
  endif()
endfunction()

# qel_add_help_tests(<program> <arguments regex> <purpose regex>)
# A program of positional arguments asked for its help (--help, -h): status
# 0, on standard output "Usage: <program> <arguments>", an empty line, the
# text that says what it does (beginning with <purpose>) and its
# "Arguments:"; nothing on standard error.
function(qel_add_help_tests program arguments purpose)
  foreach(flag --help -h)
    qel_add_program_test(NAME help_${program}${flag}
      COMMAND ${program} ${flag}
      STDOUT "^Usage: [^ ]*${program} ${arguments}\n\n${purpose} "
      STDOUT "\nArguments:\n"
      STDERR "^$")
  endforeach()
endfunction()
