# What keeps a clean build of the whole tree within CI's budget (docs/ARCHITECTURE.md, "Keeping
# the build fast"). Everything here applies to every folder; no folder repeats it.

# Link with mold where it is installed: the tree links hundreds of programs and test binaries.
find_program(WRIST_MOLD mold)
if(WRIST_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Small debug information by default: line tables and function names (backtraces, stepping by
# line) cost a third less compile time and a quarter of the disk of full -g. Configure with
# -DWRIST_DEBUG_INFO=-g for variables and types in a debugger.
set(WRIST_DEBUG_INFO "-g1" CACHE STRING "Debug information of the RelWithDebInfo build (-g1 or -g)")
add_compile_options("$<$<CONFIG:RelWithDebInfo>:${WRIST_DEBUG_INFO}>")

# GCC hands the assembler its output through a pipe instead of a temporary file.
add_compile_options(-pipe)

# Compile through ccache when it is installed; its cache stays where ccache keeps it (outside
# the checkout), so a second build of a fresh clone is mostly cache hits. ccache caches files
# that use a precompiled header only with the pch_defines and time_macros sloppiness, added here
# to what the machine's configuration allows; paths are made relative to the checkout unless
# the machine names its own base directory. -DWRIST_CCACHE=OFF builds without it.
option(WRIST_CCACHE "Compile through ccache when it is installed" ON)
find_program(WRIST_CCACHE_PROGRAM ccache)
if(WRIST_CCACHE AND WRIST_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  execute_process(COMMAND ${WRIST_CCACHE_PROGRAM} --get-config sloppiness
    OUTPUT_VARIABLE sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${WRIST_CCACHE_PROGRAM} --get-config base_dir
    OUTPUT_VARIABLE base_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE " " "" sloppiness "${sloppiness}")
  string(REPLACE "," ";" sloppiness "${sloppiness}")
  list(APPEND sloppiness pch_defines time_macros)
  list(REMOVE_DUPLICATES sloppiness)
  list(REMOVE_ITEM sloppiness "")
  string(REPLACE ";" "," sloppiness "${sloppiness}")
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${sloppiness})
  if(NOT base_dir)
    list(APPEND launcher CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1)
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher} ${WRIST_CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} ${WRIST_CCACHE_PROGRAM})
endif()

# Test sources compile at -Og: they are glue around the code under test, which keeps the tree's
# optimisation, and -Og saves a quarter of their compile time. Parsing GoogleTest, GoogleMock and
# the standard headers is most of the rest (a test file reads 100,000 lines of them), so they are
# precompiled once, in wrist_test_pch, and every test binary reuses that header. GCC takes a
# precompiled header only from a compile with the same code-model and optimisation flags, hence
# -fPIE and the test optimisation on both sides. Project headers stay out: they change, and the
# header would then differ between checkouts and miss the cache.
set(WRIST_TEST_OPTIMIZATION "-Og" CACHE STRING "Optimisation of test sources")
add_library(wrist_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/Precompiled.cpp)
target_link_libraries(wrist_test_pch PRIVATE GTest::gmock GTest::gtest)
target_include_directories(wrist_test_pch PRIVATE ${TL_EXPECTED_INCLUDE_DIR})
set_target_properties(wrist_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(wrist_test_pch PRIVATE ${WRIST_TEST_OPTIMIZATION} -fPIE)
target_precompile_headers(wrist_test_pch PRIVATE
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <variant>
  <vector> <tl/expected.hpp>)

# Called by wrist_add_tests for every test binary.
function(wrist_speed_up_tests target)
  target_compile_options(${target} PRIVATE ${WRIST_TEST_OPTIMIZATION} -fPIE)
  target_precompile_headers(${target} REUSE_FROM wrist_test_pch)
endfunction()
