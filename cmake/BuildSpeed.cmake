# What keeps a clean build of the whole tree within CI's budget (docs/ARCHITECTURE.md, "Keeping
# the build fast"). Everything here applies to every folder; no folder repeats it.

# Link with mold where it is installed: the tree links hundreds of programs and test binaries.
# By default mold finishes in a forked child that may still hold the output when the link
# returns, and a test binary run at once to list its tests then fails with "Text file busy".
find_program(WRIST_MOLD mold)
if(WRIST_MOLD)
  add_link_options(-fuse-ld=mold -Wl,--no-fork)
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

# Precompiled headers. Parsing the standard headers is a third of a typical file's compile time
# (a file that includes the value type reads 55,000 lines of them), so the ones most files use,
# and tl-expected, are precompiled once per kind of compile and every target reuses them.
# Project headers stay out: they change, and the header would then differ between checkouts
# and miss the cache. GCC takes a precompiled header only from a compile with the same
# code-model and optimisation flags, hence one header per kind of compile.
set(WRIST_PRECOMPILED_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <variant>
  <vector> <tl/expected.hpp>)

# Test sources compile at -Og: they are glue around the code under test, which keeps the tree's
# optimisation, and -Og saves a quarter of their compile time. Parsing GoogleTest, GoogleMock and
# the standard headers is most of the rest (a test file reads 100,000 lines of them), so they are
# precompiled once, in wrist_test_pch (-fPIE, the test optimisation), and every test binary
# reuses that header.
set(WRIST_TEST_OPTIMIZATION "-Og" CACHE STRING "Optimisation of test sources")
add_library(wrist_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/Precompiled.cpp)
target_link_libraries(wrist_test_pch PRIVATE GTest::gmock GTest::gtest)
target_include_directories(wrist_test_pch PRIVATE ${TL_EXPECTED_INCLUDE_DIR})
set_target_properties(wrist_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(wrist_test_pch PRIVATE ${WRIST_TEST_OPTIMIZATION} -fPIE)
target_precompile_headers(wrist_test_pch PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> ${WRIST_PRECOMPILED_HEADERS})

# Called by wrist_add_tests for every test binary. A test binary's files are compiled in batches
# of eight (a unity build): they share the project's headers and the templates those use, which
# halves their compile time. Files of one batch see each other's file-local names, so a binary
# whose files reuse such names (helpers, constants in an anonymous namespace) is made with
# NO_UNITY_BUILD, or the names are made distinct.
function(wrist_speed_up_tests target no_unity_build)
  target_compile_options(${target} PRIVATE ${WRIST_TEST_OPTIMIZATION} -fPIE)
  target_precompile_headers(${target} REUSE_FROM wrist_test_pch)
  if(no_unity_build)
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  else()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# Libraries and plug-ins (-fPIC, the tree's optimisation) reuse wrist_pch, a third less compile
# time for each of their files. GCC 12 loses track, in a precompiled header, of which code came
# from system headers, and at -O2 then reports libstdc++'s own inlined string copies as out of
# bounds (-Warray-bounds, -Wstringop-overflow, -Wstringop-overread), which it keeps quiet about
# in a plain compile; those three are off where the header is used.
# -DWRIST_PRECOMPILE_LIBRARIES=OFF compiles the libraries without it, with those warnings.
option(WRIST_PRECOMPILE_LIBRARIES "Precompile the standard headers for libraries and plug-ins" ON)
if(WRIST_PRECOMPILE_LIBRARIES)
  add_library(wrist_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/Precompiled.cpp)
  target_include_directories(wrist_pch PRIVATE ${TL_EXPECTED_INCLUDE_DIR})
  target_precompile_headers(wrist_pch PRIVATE ${WRIST_PRECOMPILED_HEADERS})
endif()

# Called once every folder is added. Libraries, plug-ins and programs are unity builds too, in
# batches of eight, which halves their compile time like the tests'; a target whose files share
# file-local names (a `kLog` in each file's anonymous namespace, helpers of one name) sets
# UNITY_BUILD OFF itself, or its names are made distinct; WRIST_FILE_BY_FILE_TARGETS lists the
# targets that predate this, until their names are distinct. Every library and plug-in target also
# reuses wrist_pch, unless it sets compile options of its own (they may change what the header
# was made with) or sets DISABLE_PRECOMPILE_HEADERS.
set(WRIST_FILE_BY_FILE_TARGETS
  kestorinstall host_link_client tiklotimekitd_core tiklowelko_app)
function(wrist_precompile_libraries)
  foreach(t IN LISTS WRIST_FILE_BY_FILE_TARGETS)
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(tree_options DIRECTORY ${dir} PROPERTY COMPILE_OPTIONS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(unity ${t} UNITY_BUILD)
      if(unity MATCHES "-NOTFOUND$" AND NOT t MATCHES "^wrist_(test_)?pch$"
         AND type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$|^EXECUTABLE$")
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      endif()
      if(NOT TARGET wrist_pch)
        continue()
      endif()
      get_target_property(options ${t} COMPILE_OPTIONS)
      if(options STREQUAL tree_options)
        set(options "")
      endif()
      get_target_property(disabled ${t} DISABLE_PRECOMPILE_HEADERS)
      get_target_property(own ${t} PRECOMPILE_HEADERS)
      get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
      if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR t MATCHES "^wrist_(test_)?pch$"
         OR options OR disabled OR own OR reused)
        continue()
      endif()
      target_precompile_headers(${t} REUSE_FROM wrist_pch)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${t} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
      endif()
    endforeach()
  endwhile()
endfunction()
