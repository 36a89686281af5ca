# Build helpers shared by every folder of the tree.
#
# Layering: common <- platform <- libs <- deliverables. A library target lists what it links;
# deliverables never link one another (event plug-ins call the host's exported functions).

# Adds every direct subfolder of DIR that has a CMakeLists.txt, so new folders need no edit here.
# -DWRIST_SKIP_DIRS="daemons/foo;platform/bar" leaves folders out of a local build.
set(WRIST_SKIP_DIRS "" CACHE STRING "Folders (relative to the source root) to leave out")
function(wrist_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${child}")
    if(rel IN_LIST WRIST_SKIP_DIRS)
      continue()
    endif()
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# Sources of a folder (recursively) that are not tests, fuzz targets, benchmarks or mains.
function(wrist_library_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(FILTER all EXCLUDE REGEX "(Test|Tests|Fuzz|Bench)\\.cpp$|/main\\.cpp$|/tests?/|/testing/|/fuzz/")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# The main() of every test binary; it sets WRIST_SOURCE_DIR, WRIST_BUILD_DIR and WRIST_SHARED_DIR
# (the shared vectors beside the checkout) unless the environment already has them.
add_library(wrist_test_main STATIC ${CMAKE_SOURCE_DIR}/common/testing/TestMain.cpp)
target_link_libraries(wrist_test_main PUBLIC GTest::gtest)
target_compile_definitions(wrist_test_main PRIVATE
  WRIST_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}"
  WRIST_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}"
  WRIST_SHARED_DIR_DEFAULT="${CMAKE_SOURCE_DIR}/../shared")

# One GoogleTest binary per area: wrist_add_tests(NAME [NO_UNITY_BUILD] SOURCES ... LIBS ...).
# Every test runs in its own process under CTest with a fresh temporary device root
# (the testkit's main sets DEVICE_ROOT per test when a test asks for one).
function(wrist_add_tests name)
  cmake_parse_arguments(T "NO_UNITY_BUILD;WHOLE_DEVICE" "" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  # Boots the whole installed build (testkit's DeviceOptions::wholeInstall): built after every
  # target the install lays out (wrist_finish_whole_device_tests).
  if(T_WHOLE_DEVICE)
    set_property(GLOBAL APPEND PROPERTY WRIST_WHOLE_DEVICE_TESTS ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} wrist_test_main GTest::gmock)
  wrist_speed_up_tests(${name} ${T_NO_UNITY_BUILD})
  # Tests are listed when CTest starts, not as a step of the link: a binary run the moment its
  # link ends can still be busy ("Text file busy") under a heavily parallel build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# Called once every folder is added: the whole-device test binaries wait for every installed target.
function(wrist_finish_whole_device_tests)
  get_property(tests GLOBAL PROPERTY WRIST_WHOLE_DEVICE_TESTS)
  get_property(device_targets GLOBAL PROPERTY WRIST_DEVICE_TARGETS)
  foreach(test IN LISTS tests)
    add_dependencies(${test} wrist-boot zideved zidevectl wrist-codesign ${device_targets})
  endforeach()
endfunction()

# A libFuzzer target; built only with -DWRIST_FUZZ=ON and clang.
function(wrist_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT WRIST_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()

# Every target a plain `cmake --install` lays into the device (programs and bundles, test-only
# ones left out) is listed in the global property WRIST_DEVICE_TARGETS, for tests that boot the
# whole installed system. WRIST_COMPONENT_PROGRAMS pairs each component (test-only ones too)
# with its programs' device paths, "component<TAB>path", written to
# "<build>/component-programs.txt" so that the test kit signs a component it installs alone;
# WRIST_DEVICE_PROGRAMS, the programs of the device image, goes to "<build>/device-programs.txt".
#
# TEST_ONLY (test doubles, test-only builds, test bundles): installed only when a test asks for
# the component, never by a plain `cmake --install` (the device that ./run boots). Everything
# under tests/ is test-only.
function(wrist_check_test_only test_only)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(rel MATCHES "^tests(/|$)" AND NOT test_only)
    message(FATAL_ERROR "${rel}: what tests/ installs is TEST_ONLY (it never goes into the device image)")
  endif()
endfunction()

# Installs a deliverable's binary at its device path, e.g. "/usr/libexec" or "/usr/sbin".
# The install prefix is the device root (`cmake --install build --prefix device`); each
# deliverable is its own install component so a test can install just the ones it names.
function(wrist_install_program target device_dir)
  cmake_parse_arguments(P "TEST_ONLY" "" "" ${ARGN})
  wrist_check_test_only("${P_TEST_ONLY}")
  string(REGEX REPLACE "^/" "" rel "${device_dir}")
  string(REGEX REPLACE "/$" "" dir "${device_dir}")
  if(P_TEST_ONLY)
    install(TARGETS ${target} RUNTIME DESTINATION "${rel}" COMPONENT ${target} EXCLUDE_FROM_ALL)
  else()
    install(TARGETS ${target} RUNTIME DESTINATION "${rel}" COMPONENT ${target})
    set_property(GLOBAL APPEND PROPERTY WRIST_DEVICE_TARGETS ${target})
    # The device paths of the programs (and of bundles' executables, below), which a full
    # install signs into the static trust cache.
    set_property(GLOBAL APPEND PROPERTY WRIST_DEVICE_PROGRAMS "${dir}/$<TARGET_FILE_NAME:${target}>")
  endif()
  set_property(GLOBAL APPEND PROPERTY WRIST_COMPONENT_PROGRAMS "${target}\t${dir}/$<TARGET_FILE_NAME:${target}>")
endfunction()

# A test-only build of a deliverable's program: its sources and libraries again, with the test
# hooks of platform/testhooks, which take what a test puts in the job's environment. Target and
# component "<target>-testing", installed (TEST_ONLY) as "/usr/local/libexec/testing/<program>";
# the deliverable's own program carries no hook. Called after the target's libraries are set.
function(wrist_add_test_build target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  add_executable(${target}-testing ${sources})
  target_link_libraries(${target}-testing PRIVATE ${libraries} platform_testhooks)
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  if(definitions)
    target_compile_definitions(${target}-testing PRIVATE ${definitions})
  endif()
  set_target_properties(${target}-testing PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/testing")
  wrist_install_program(${target}-testing "/usr/local/libexec/testing" TEST_ONLY)
endfunction()

# Installs files (a job definition, a profile, a manifest) at a device path:
# wrist_install_files("/System/Library/ZideveDaemons" FILES job.plist COMPONENT mydaemon [TEST_ONLY]).
function(wrist_install_files device_dir)
  cmake_parse_arguments(I "TEST_ONLY" "COMPONENT" "FILES" ${ARGN})
  wrist_check_test_only("${I_TEST_ONLY}")
  string(REGEX REPLACE "^/" "" rel "${device_dir}")
  if(NOT I_COMPONENT)
    set(I_COMPONENT base)
  endif()
  set(exclude "")
  if(I_TEST_ONLY)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${I_FILES} DESTINATION "${rel}" COMPONENT ${I_COMPONENT} ${exclude})
endfunction()

# A deliverable's entitlements: `fragment` is a dictionary from each of its executables' device
# paths to their entitlements, installed with the component as
# "/System/Library/Platform/Entitlements/<component>.plist" (root's, like every installed file).
function(wrist_install_entitlements component fragment)
  install(FILES ${fragment} DESTINATION "System/Library/Platform/Entitlements" RENAME "${component}.plist"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT ${component})
endfunction()

# A plug-in bundle: a shared object plus its Info.plist, installed as
# "<device_dir>/<name>.<extension>/{Info.plist,<name>}".
function(wrist_add_bundle name)
  cmake_parse_arguments(B "TEST_ONLY" "EXTENSION;DEVICE_DIR;INFO_PLIST" "SOURCES;LIBS" ${ARGN})
  wrist_check_test_only("${B_TEST_ONLY}")
  set(exclude "")
  if(B_TEST_ONLY)
    set(exclude EXCLUDE_FROM_ALL)
  else()
    set_property(GLOBAL APPEND PROPERTY WRIST_DEVICE_TARGETS ${name})
    set_property(GLOBAL APPEND PROPERTY WRIST_DEVICE_PROGRAMS "${B_DEVICE_DIR}/${name}.${B_EXTENSION}/${name}")
  endif()
  set_property(GLOBAL APPEND PROPERTY WRIST_COMPONENT_PROGRAMS "${name}\t${B_DEVICE_DIR}/${name}.${B_EXTENSION}/${name}")
  add_library(${name} MODULE ${B_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME "${name}"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bundles/${name}.${B_EXTENSION}")
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  configure_file("${B_INFO_PLIST}" "${CMAKE_BINARY_DIR}/bundles/${name}.${B_EXTENSION}/Info.plist" COPYONLY)
  string(REGEX REPLACE "^/" "" rel "${B_DEVICE_DIR}/${name}.${B_EXTENSION}")
  install(TARGETS ${name} LIBRARY DESTINATION "${rel}" COMPONENT ${name} ${exclude})
  install(FILES "${B_INFO_PLIST}" DESTINATION "${rel}" COMPONENT ${name} ${exclude})
endfunction()
