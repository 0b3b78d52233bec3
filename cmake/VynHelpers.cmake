# Adds every sub-folder of the current source folder that has a CMakeLists.txt, so each area
# owns its own build file and nobody edits a shared list to add one.
function(vyn_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vyn_test(NAME SOURCES a.cpp b.cpp LIBS x y LABELS unit)
# One GoogleTest program under CTest; the label says which kind of run it belongs to.
function(vyn_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${VYN_BIN_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VYN_SOURCE_DIR=${CMAKE_SOURCE_DIR};VYN_BIN_DIR=${VYN_BIN_DIR}")
endfunction()

# vyn_bench(NAME SOURCES a.cpp LIBS x)
function(vyn_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# vyn_fuzz(NAME SOURCES target.cpp LIBS x CORPUS dir MAX_LEN bytes)
# The source defines LLVMFuzzerTestOneInput. With VYN_LIBFUZZER (clang) it becomes a libFuzzer
# program whose longest input is MAX_LEN unless the command line gives -max_len; otherwise it
# replays its stored corpus (and past crashers) as an ordinary test. Either way the corpus is
# replayed under CTest.
function(vyn_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT F_MAX_LEN)
    message(FATAL_ERROR "vyn_fuzz(${name}): MAX_LEN, the longest input the target reads, is required")
  endif()
  if(VYN_LIBFUZZER)
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_options.cpp)
    target_compile_definitions(${name} PRIVATE VYN_FUZZ_MAX_LEN=${F_MAX_LEN})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${F_CORPUS})
  else()
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
  endif()
  set_tests_properties(${name}_replay PROPERTIES LABELS unit TIMEOUT 300)
endfunction()
