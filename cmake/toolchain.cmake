# Fast builds: ccache and mold when the machine has them.
# A clone in another folder (CI builds a fresh one beside the work tree) must hit the cache the
# work tree filled: paths are hashed relative to the source root, the working directory is not
# hashed, and the source root is mapped out of debug info and __FILE__. Depend mode: a miss
# compiles at once and takes the headers from the compiler's own dependency file, instead of
# first running the preprocessor over every unit to hash its output (a tenth to a third of a
# second a unit, each unit of a cold build).
# Every compile goes through compile-launcher.sh, which clears a precompiled header's old output
# before it is built again.
# The cache's size: its default of 5 GB is kept per sixteenth, and a precompiled header's entry
# takes a quarter of a gigabyte, so two in one sixteenth evict each other and every unit loading
# the evicted one misses in the next clone.
set(QVR_CCACHE_MAXSIZE 20G CACHE STRING "Largest size of the compiler cache")
# The cache lies outside the clone, where the set-up scripts put it, also for a build run by hand
# without them.
if(DEFINED ENV{CCACHE_DIR})
  set(QVR_CCACHE_DIR_DEFAULT $ENV{CCACHE_DIR})
else()
  set(QVR_CCACHE_DIR_DEFAULT $ENV{HOME}/.cache/qvr-tracker-ccache)
endif()
set(QVR_CCACHE_DIR ${QVR_CCACHE_DIR_DEFAULT} CACHE PATH "The compiler cache's folder")
find_program(CCACHE_PROGRAM ccache)
set(QVR_COMPILE_LAUNCHER /bin/sh ${PROJECT_SOURCE_DIR}/cmake/compile-launcher.sh)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${QVR_COMPILE_LAUNCHER}
      /usr/bin/env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
      CCACHE_MAXSIZE=${QVR_CCACHE_MAXSIZE} CCACHE_DIR=${QVR_CCACHE_DIR}
      CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CCACHE_PROGRAM})
else()
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QVR_COMPILE_LAUNCHER})
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(QVR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# One helper per library directory keeps the targets uniform.
# PCH: headers most of the library's sources include (the value and syntax tree headers cost
# 2-4 s of parsing and instantiation per source, more than half of a typical one), parsed once
# per library into a precompiled header that every source of it loads. Named in angle brackets,
# as found on the include path, for the same reason as the test executables' (qvr_test).
set(QVR_LIBRARY_UNITY_BATCH 8 CACHE STRING "Library sources compiled as one translation unit (1: each alone)")

# Writes FILE with CONTENT unless it holds that already, so that a configure run does not make
# every batch compile again.
function(qvr_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

# UNITY: the library's sources compile in batches of QVR_LIBRARY_UNITY_BATCH, in path order so
# that a batch mostly holds one directory, and the precompiled header is loaded and the shared
# headers' templates instantiated once per batch instead of once per source (about half of a
# typical source's time). The batch files lie in the build tree and name their sources relative
# to the source root, as found on the include path: a clone in another folder makes the same
# files and still hits the compiler cache (CMake's own unity files hold absolute paths). The
# sources of a batch share their anonymous namespaces, file-scope names and macros; a source
# with a name another source of the library also defines is listed under ALONE (its path under
# the library's directory) and compiles by itself. A new clash shows as a redefinition or an
# ambiguity at compile time.
# KEEP_ORDER batches the sources in the order given instead of path order; BATCH sets the batch
# size (QVR_LIBRARY_UNITY_BATCH by default).
function(qvr_unity_sources name out)
  cmake_parse_arguments(ARG "KEEP_ORDER" "BATCH" "SOURCES;ALONE;DROP" ${ARGN})
  if(NOT ARG_BATCH)
    set(ARG_BATCH ${QVR_LIBRARY_UNITY_BATCH})
  endif()
  set(alone)
  foreach(src IN LISTS ARG_ALONE)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "${name}: ALONE names ${src}, which does not exist")
    endif()
    list(APPEND alone ${src})
  endforeach()
  set(result)
  set(batch)
  set(content)
  set(count 0)
  set(index 0)
  if(NOT ARG_KEEP_ORDER)
    list(SORT ARG_SOURCES)
  endif()
  list(APPEND ARG_SOURCES "")
  foreach(src IN LISTS ARG_SOURCES)
    if(src STREQUAL "" AND count EQUAL 0)
      break()
    endif()
    if(NOT src STREQUAL "")
      if(src IN_LIST alone)
        if(NOT src IN_LIST ARG_DROP)
          list(APPEND result ${src})
        endif()
        continue()
      endif()
      # A dropped source keeps its place, so that the batches of a tree that drops sources hold
      # a part of the same sources as everywhere else, never a new neighbour.
      if(NOT src IN_LIST ARG_DROP)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
        string(APPEND content "#include \"${rel}\"\n")
        list(APPEND batch ${src})
      endif()
      math(EXPR count "${count} + 1")
    endif()
    if(count EQUAL ARG_BATCH OR (src STREQUAL "" AND count GREATER 0))
      list(LENGTH batch size)
      if(size LESS 2)
        list(APPEND result ${batch})
      else()
        set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity/batch_${index}.cpp)
        qvr_write_if_changed(${file} "// Generated: sources of ${name} compiled together.\n${content}")
        list(APPEND result ${file})
        # Listed for the tools that read the target's sources, compiled through their batch.
        set_source_files_properties(${batch} PROPERTIES HEADER_FILE_ONLY ON)
        list(APPEND result ${batch})
        math(EXPR index "${index} + 1")
      endif()
      set(batch)
      set(content)
      set(count 0)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(qvr_library name)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS;PCH;ALONE" ${ARGN})
  # The list holds absolute paths: a library that names its sources relative to its directory
  # is compared by their absolute paths too.
  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    list(APPEND sources ${src})
  endforeach()
  set(dropped)
  if(QVR_FUZZ)
    foreach(src IN LISTS sources)
      if(src IN_LIST QVR_FUZZ_UNLINKED)
        list(APPEND dropped ${src})
      endif()
    endforeach()
    list(REMOVE_ITEM sources ${QVR_FUZZ_UNLINKED})
  endif()
  list(LENGTH sources source_count)
  if(ARG_UNITY AND QVR_LIBRARY_UNITY_BATCH GREATER 1)
    set(all ${sources} ${dropped})
    qvr_unity_sources(${name} sources SOURCES ${all} ALONE ${ARG_ALONE} DROP ${dropped})
  endif()
  set(ARG_SOURCES ${sources})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  # GCC only: a clang precompiled header records the absolute paths of what it holds, so a
  # clone in another folder would miss the compiler cache for every source that loads it.
  if(ARG_PCH AND source_count GREATER 2 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
    qvr_quiet_pch_warnings(${name})
  endif()
endfunction()

# Through a precompiled header gcc 12 reports its known false positives inside the standard
# library's string copies, which it keeps quiet otherwise.
function(qvr_quiet_pch_warnings name)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
endfunction()

set(QVR_TEST_UNITY_BATCH 6 CACHE STRING "Test sources compiled as one translation unit (1: each alone)")

# Test sources in an order where files that include the same test helpers (the quoted includes
# outside engine/, client/ and main/) sit next to each other, so that a unity batch mostly parses
# one helper and the headers it brings. Files of one helper set keep their path order.
function(qvr_order_by_helpers out)
  set(keyed)
  foreach(src IN LISTS ARGN)
    set(key)
    if(src MATCHES "_test\\.cpp$")
      file(STRINGS ${src} includes REGEX "^#include \"")
      foreach(inc IN LISTS includes)
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${inc}")
        if(NOT included MATCHES "^(engine|client|main)/")
          get_filename_component(helper "${included}" NAME)
          list(APPEND key ${helper})
        endif()
      endforeach()
      list(SORT key)
    endif()
    string(JOIN "+" key ${key})
    list(APPEND keyed "${key}|${src}")
  endforeach()
  list(SORT keyed)
  list(TRANSFORM keyed REPLACE "^[^|]*\\|" "")
  set(${out} ${keyed} PARENT_SCOPE)
endfunction()

# The code under test is built optimised in its libraries; the test sources themselves are
# mostly assertion macros and fixtures, where -O2 costs a third more compile time than -O1 and
# buys nothing, and -O1 a third more than -Og, which still optimises but inlines less.
# Sanitizer and debug builds keep their own level.
function(qvr_test_optimisation name)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -Og)
  endif()
endfunction()

# The precompiled header of the test executables that name the same headers (GoogleTest and
# GoogleMock alone for those that name none): built once instead of once per executable (15-30 s
# for the bare one, 50-70 s with the syntax tree). It lies in an object library of its own, since
# an executable that reused another's would wait for that one to link. Its flags are the test
# executables' own, and each user's DEPS are linked to it for their usage requirements; one whose
# definitions would make it invalid gets a -Winvalid-pch warning. Sets OUT to the library's name.
function(qvr_shared_test_pch out)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  set(name qvr_test_pch)
  if(NOT ARG_HEADERS)
    # GoogleTest's headers need nothing of the users' libraries, and the definitions of some
    # (the network libraries' separate-compilation flags) would make it invalid for the rest.
    set(ARG_DEPS "")
  endif()
  if(ARG_HEADERS)
    string(MD5 hash "${ARG_HEADERS}")
    string(SUBSTRING ${hash} 0 8 hash)
    set(name qvr_test_pch_${hash})
  endif()
  set(${out} ${name} PARENT_SCOPE)
  if(TARGET ${name})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Builds a precompiled header the test executables share.\n")
  endif()
  add_library(${name} OBJECT ${src})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  qvr_test_optimisation(${name})
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${ARG_HEADERS})
  qvr_quiet_pch_warnings(${name})
endfunction()

# The outside of a running tracker (tests/main/tracker_peer.hpp), for the end-to-end tests and
# the benchmarks that start the binary: its WebSocket client's templates compile once here
# instead of in every source that drives the binary.
function(qvr_tracker_peer)
  if(TARGET tracker_peer)
    return()
  endif()
  add_library(tracker_peer STATIC ${PROJECT_SOURCE_DIR}/tests/main/tracker_peer.cpp)
  target_include_directories(tracker_peer PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tracker_peer PUBLIC tracker_net)
endfunction()

# One GoogleTest executable per library.
# GoogleTest, GoogleMock and the headers listed as PCH (the library's heavy, stable ones) are
# parsed once per list of headers, from a precompiled header that every executable naming the
# same list loads (qvr_shared_test_pch); an executable of one or two sources
# would spend more on building it than it saves. The headers are named in angle brackets, as
# found on the include path: the generated header then holds no absolute path, and a clone in
# another folder still hits the compiler cache.
function(qvr_test name)
  cmake_parse_arguments(ARG "UNITY;BY_HELPER" "UNITY_BATCH" "SOURCES;DEPS;PCH" ${ARGN})
  if(ARG_BY_HELPER)
    qvr_order_by_helpers(ARG_SOURCES ${ARG_SOURCES})
  endif()
  # UNITY: the sources compile in batches, one translation unit per few files, so the engine
  # headers are parsed and the precompiled header loaded once per batch instead of once per file
  # (about 40% of a test executable's compile time). The files of a batch share one anonymous
  # namespace and the using-directives in it: a test file with a helper of the same name as
  # another file's, or one that brings in a test helper namespace, keeps its contents in a
  # namespace named after the file instead. BY_HELPER orders the sources by the test helpers they
  # include before they are batched. A source that must see different declarations from the rest
  # (SKIP_UNITY_BUILD_INCLUSION) compiles alone. UNITY_BATCH sets a larger batch for an
  # executable whose files mostly share their headers, where a batch's cost grows far slower
  # than its file count; QVR_TEST_UNITY_BATCH 1 still compiles every file alone.
  set(batch ${QVR_TEST_UNITY_BATCH})
  if(ARG_UNITY_BATCH AND QVR_TEST_UNITY_BATCH GREATER 1)
    set(batch ${ARG_UNITY_BATCH})
  endif()
  if(ARG_UNITY AND batch GREATER 1)
    # Batched as the libraries are, with the sources named relative to the source root: CMake's
    # own unity files name them by absolute path, and every batch of a clone in another folder
    # would miss the compiler cache.
    set(alone)
    set(sources)
    foreach(src IN LISTS ARG_SOURCES)
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
      list(APPEND sources ${src})
      get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
      if(skip OR NOT src MATCHES "\\.cpp$")
        list(APPEND alone ${src})
      endif()
    endforeach()
    qvr_unity_sources(${name} ARG_SOURCES KEEP_ORDER BATCH ${batch} SOURCES ${sources} ALONE ${alone})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  qvr_test_optimisation(${name})
  list(LENGTH ARG_SOURCES source_count)
  if(source_count GREATER 2)
    qvr_shared_test_pch(pch HEADERS ${ARG_PCH} DEPS ${ARG_DEPS})
    target_precompile_headers(${name} REUSE_FROM ${pch})
    qvr_quiet_pch_warnings(${name})
  endif()
  # Each test runs under the wrapper that records its peak memory (tests/peak_memory.cpp), the
  # listing of the tests too, so it is built first.
  if(QVR_PEAK_MEMORY)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${QVR_PEAK_MEMORY})
    add_dependencies(${name} qvr_peak_memory)
  endif()
  # The time limit only stops a test that hangs. The longest tests take about two minutes on an
  # idle machine, mostly on one thread, and some three times that on two cores beside six busy
  # loops: a limit near that would judge the machine, not the test. Each test is declared to need
  # QVR_TEST_MEMORY_MB of the memory scripts/test.sh finds available (a ctest resource, "mem",
  # in MiB), the larger ones what qvr_large_tests declares: ctest runs no more of them at once
  # than both the cores and the memory hold.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 1200)
  # Set once ctest has read the tests the listing found and those qvr_large_tests names (a
  # resource group set twice is two groups, so the need is set once, here), at the end of the
  # directory.
  set(resources ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.cmake)
  file(WRITE ${resources} "cmake_policy(PUSH)\ncmake_policy(SET CMP0057 NEW)\n"
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  if(t IN_LIST ${name}_LARGE)\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_GROUPS \"mem:\${${name}_LARGE_MB}\")\n"
    "  else()\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_GROUPS \"mem:${QVR_TEST_MEMORY_MB}\")\n"
    "  endif()\n"
    "endforeach()\ncmake_policy(POP)\n")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL set_property DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES [[${resources}]])")
endfunction()

# The memory of a test run alone: what every test is declared to need unless it needs more.
set(QVR_TEST_MEMORY_MB 1024)

# qvr_large_tests(TARGET MEMORY_MB N TESTS NAME...): declares that the named tests of TARGET
# (GoogleTest names, Suite.Test) each need N MiB, in place of QVR_TEST_MEMORY_MB. Called after
# qvr_test(TARGET ...), in the same directory.
function(qvr_large_tests target)
  cmake_parse_arguments(ARG "" "MEMORY_MB" "TESTS" ${ARGN})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_large_tests.cmake)
  list(JOIN ARG_TESTS "]] [[" names)
  file(WRITE ${file} "set(${target}_LARGE [[${names}]])\nset(${target}_LARGE_MB ${ARG_MEMORY_MB})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
