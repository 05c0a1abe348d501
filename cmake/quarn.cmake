# Shared build helpers for the components.

set(QUARN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
# The ci preset (what the tests and CI build) stops on any warning, so
# whoever writes one sees it at once instead of everyone later. A build
# folder configured before the option existed gets it from its build type.
if(NOT DEFINED QUARN_WERROR AND CMAKE_BUILD_TYPE STREQUAL "CI")
  set(QUARN_WERROR ON)
endif()
if(QUARN_WERROR)
  list(APPEND QUARN_WARNINGS -Werror)
endif()

# Include roots: a target finds the project's headers only through a
# folder of its own, include-roots/<target>/ in the build folder, which
# holds a link for each component the target may include (libs/<name>, or
# apps/<name> for the app), named after it: the target's own component and
# everything its quarn_* links reach, as their CMakeLists declare them. An
# include of any other component fails to compile ("No such file or
# directory"), the same arrows quarn_layers_test reads from
# cmake/layers.txt. The links are relative, so the compile commands and
# the paths the compiler reports are the same below every checkout (the
# shared ccache hits across clones). A root is private to its target:
# whatever links it gets a root of its own.

# quarn_include_root(target [OWN component])
# Gives the target its include root: OWN (its own component's folder) and
# the reach of every quarn_* target it links so far, so call it after
# target_link_libraries. Records the reach on the target (QUARN_REACH) for
# the targets that link it.
function(quarn_include_root target)
  cmake_parse_arguments(ARG "" "OWN" "" ${ARGN})
  set(reach ${ARG_OWN})
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link ${links})
    if(TARGET ${link})
      get_target_property(linked ${link} QUARN_REACH)
      if(linked)
        list(APPEND reach ${linked})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_target_properties(${target} PROPERTIES QUARN_REACH "${reach}")
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  file(MAKE_DIRECTORY ${root})
  # A link left from an earlier configure that no longer holds goes (each
  # entry is a link: removing one never touches what it points to).
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  foreach(entry ${entries})
    if(NOT entry IN_LIST reach)
      file(REMOVE ${root}/${entry})
    endif()
  endforeach()
  foreach(name ${reach})
    set(folder ${PROJECT_SOURCE_DIR}/libs/${name})
    if(NOT IS_DIRECTORY ${folder})
      set(folder ${PROJECT_SOURCE_DIR}/apps/${name})
    endif()
    if(NOT IS_DIRECTORY ${folder})
      message(FATAL_ERROR "${target}: no folder libs/${name} or apps/${name} for its include root")
    endif()
    file(RELATIVE_PATH to ${root} ${folder})
    set(link ${root}/${name})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} was)
      if(was STREQUAL to)
        continue()
      endif()
      file(REMOVE ${link})
    endif()
    file(CREATE_LINK ${to} ${link} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
endfunction()

# quarn_check_include_roots([dir])
# Stops the configure when a target of the folder (or one below it) is
# given libs/ or apps/ as an include folder, which would let it include
# every component again: it takes a root (quarn_include_root) instead.
function(quarn_check_include_roots)
  set(dir ${PROJECT_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(dir ${ARGV0})
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(dirs ${target} ${property})
      foreach(folder libs apps)
        if(dirs AND "${PROJECT_SOURCE_DIR}/${folder}" IN_LIST dirs)
          message(FATAL_ERROR "${target}: ${folder}/ is an include folder of it, which lets it include "
                              "every component; give it quarn_include_root(${target}) instead")
        endif()
      endforeach()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    quarn_check_include_roots(${subdir})
  endforeach()
endfunction()

# Libraries and tests compile with these warnings at the preset's level:
# -Og in `ci`, which keeps every sanitizer check (the object-size check
# needs an optimised build) and the warnings that need the optimiser,
# compiles about a fifth faster than -O1 under the sanitizers, and runs the
# tests about as fast.

# Precompiled headers: only headers from outside the project, so a compiled
# header is the same in every clone and ccache shares the results between
# clones. Two of them serve every target (the flags are the same
# everywhere): the libraries' (standard library and {fmt}) and the tests'
# (also GoogleTest and nlohmann-json, which nearly every test uses). A
# library's own sources do not get nlohmann-json this way: most never use
# it, and loading a larger header costs each of them more than parsing it
# costs the few that do.
set(QUARN_PCH_STD
  <algorithm> <array> <cmath> <cstddef> <cstdint> <expected> <functional>
  <limits> <map> <memory> <optional> <span> <string> <string_view> <tuple>
  <utility> <variant> <vector> <fmt/format.h>)
set(QUARN_PCH_TESTS ${QUARN_PCH_STD} <nlohmann/json.hpp> <gtest/gtest.h>)

# Test sources are compiled in batches of about this many bytes of source
# text: the headers and the templates they share are compiled once per
# batch instead of once per file, while one batch stays small enough to
# compile quickly and to read its errors.
# (-DQUARN_UNITY_BYTES=0 compiles every file on its own.)
if(NOT DEFINED QUARN_UNITY_BYTES)
  set(QUARN_UNITY_BYTES 35000)
endif()

function(quarn_pch_owner target)
  if(TARGET ${target})
    return()
  endif()
  set(stub ${PROJECT_BINARY_DIR}/${target}.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// Owns the precompiled header the other targets reuse.\n")
  add_library(${target} OBJECT ${stub})
  # A fresh .gch for every compile of the header (see the script), so
  # every clone and worktree gets the same bytes from the compiler cache.
  set(launcher ${PROJECT_SOURCE_DIR}/cmake/pch_launcher.sh)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
  # A header is compiled as the targets that use it are: GCC refuses a
  # .gch built with other flags.
  target_compile_options(${target} PRIVATE ${QUARN_WARNINGS})
  if(target STREQUAL "quarn_pch_tests")
    target_link_libraries(${target} PRIVATE fmt::fmt nlohmann_json::nlohmann_json GTest::gtest)
    target_precompile_headers(${target} PRIVATE ${QUARN_PCH_TESTS})
  else()
    target_link_libraries(${target} PRIVATE fmt::fmt)
    target_precompile_headers(${target} PRIVATE ${QUARN_PCH_STD})
  endif()
endfunction()

# The nlohmann::json code that test batches and the JSON-heavy libraries'
# batches share, compiled once (see libs/core/json_instances.h) as a
# library is; every target that includes the header links it.
set(QUARN_JSON_INSTANCES_FIRST "#include \"core/json_instances.h\"")
function(quarn_json_instances_owner)
  if(TARGET quarn_json_instances)
    return()
  endif()
  add_library(quarn_json_instances STATIC ${PROJECT_SOURCE_DIR}/libs/core/json_instances/instances.cpp
              ${PROJECT_SOURCE_DIR}/libs/core/json_instances/binary.cpp)
  target_compile_options(quarn_json_instances PRIVATE ${QUARN_WARNINGS})
  target_link_libraries(quarn_json_instances PUBLIC fmt::fmt nlohmann_json::nlohmann_json)
  quarn_include_root(quarn_json_instances OWN core)
  quarn_use_pch(quarn_json_instances lib)
endfunction()

# quarn_use_pch(target lib|tests)
function(quarn_use_pch target kind)
  if(kind STREQUAL "tests")
    quarn_pch_owner(quarn_pch_tests)
    target_precompile_headers(${target} REUSE_FROM quarn_pch_tests)
    quarn_json_instances_owner()
    target_link_libraries(${target} PRIVATE quarn_json_instances)
  else()
    quarn_pch_owner(quarn_pch_lib)
    target_precompile_headers(${target} REUSE_FROM quarn_pch_lib)
  endif()
endfunction()

# quarn_shares_json(target)
# For the libraries that do command work (the command handlers, the MCP
# server, the console front end): their code is mostly JSON parameter
# reading and result building, so they link the shared JSON instances
# instead of compiling the members they call in every unit. Their batches
# should include the instances first (QUARN_JSON_INSTANCES_FIRST;
# quarn_component does so).
function(quarn_shares_json target)
  quarn_json_instances_owner()
  target_link_libraries(${target} PRIVATE quarn_json_instances)
endfunction()

# quarn_undefines_its_macros(OUT text)
# Sets OUT to TRUE when every macro the source text defines is undefined in
# it again, so it cannot change the files compiled after it in a batch.
function(quarn_undefines_its_macros out text)
  string(REGEX MATCHALL "#define [A-Za-z0-9_]+" defines "${text}")
  foreach(define ${defines})
    string(REPLACE "#define " "#undef " undef "${define}")
    string(FIND "${text}" "${undef}" at)
    if(at LESS 0)
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# quarn_batchable(OUT src)
# Sets OUT to TRUE when a test file can share a batch with others: after its
# includes it opens a namespace named after the file (once), only namespace
# lines and comments lie outside it, and every macro it defines is undefined
# again. Anything else compiles on its own, so a new test file never breaks
# a batch; it only compiles more slowly until it follows the rule.
function(quarn_batchable out src)
  set(${out} FALSE PARENT_SCOPE)
  get_filename_component(stem ${src} NAME_WE)
  file(READ ${src} text)
  string(REGEX MATCHALL "namespace ${stem} {" opens "${text}")
  list(LENGTH opens n_opens)
  if(NOT n_opens EQUAL 1)
    return()
  endif()
  string(FIND "${text}" "namespace ${stem} {" open)
  string(FIND "${text}" "// namespace ${stem}\n" close REVERSE)
  string(FIND "${text}" "#include" last_include REVERSE)
  if(close LESS open OR last_include GREATER open)
    return()
  endif()
  # Between the end of the last include line and the file's namespace.
  set(head_start 0)
  if(last_include GREATER_EQUAL 0)
    string(SUBSTRING "${text}" ${last_include} -1 rest)
    string(FIND "${rest}" "\n" eol)
    math(EXPR head_start "${last_include} + ${eol} + 1")
  endif()
  math(EXPR head_length "${open} - ${head_start}")
  string(SUBSTRING "${text}" ${head_start} ${head_length} head)
  string(SUBSTRING "${text}" ${close} -1 tail)
  string(FIND "${tail}" "\n" eol)
  string(SUBSTRING "${tail}" ${eol} -1 tail)
  set(blank "[ \t\r\n]|//[^\n]*")
  if(NOT head MATCHES "^(${blank}|namespace [A-Za-z0-9_:]+ {)*$"
     OR NOT tail MATCHES "^(${blank}|})*$")
    return()
  endif()
  quarn_undefines_its_macros(clean "${text}")
  set(${out} ${clean} PARENT_SCOPE)
endfunction()

# quarn_named_sources(OUT target names... SOURCES sources...)
# Sets OUT to the sources that `names` (paths below the calling folder)
# name; a name that is not one of the sources stops the configure.
function(quarn_named_sources out target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(named)
  foreach(name ${ARG_UNPARSED_ARGUMENTS})
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/${name})
    if(NOT src IN_LIST ARG_SOURCES)
      message(FATAL_ERROR "${target}: ALONE names ${name}, which is not one of its sources")
    endif()
    list(APPEND named ${src})
  endforeach()
  set(${out} ${named} PARENT_SCOPE)
endfunction()

# quarn_include_name(OUT src)
# Sets OUT to the path a generated file includes a source by: below libs/
# (or apps/), found through the include path, so the generated text and the
# file names in messages are the same in every clone.
function(quarn_include_name out src)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/libs ${src})
  if(rel MATCHES "^\\.\\./")
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/apps ${src})
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# quarn_first_alone(OUT target FIRST line SOURCES ...)
# Sets OUT to a generated file per source that includes FIRST and then the
# source (by its path below libs/ or apps/, as a batch does), so a file that
# compiles on its own starts as the batches do; the source's own compile
# definitions (a test folder's macro) move to it. Its object is named after
# the source's path below the calling folder: <target>_<path, _ for />.cpp.
function(quarn_first_alone out target)
  cmake_parse_arguments(ARG "" "FIRST" "SOURCES" ${ARGN})
  set(files)
  foreach(src ${ARG_SOURCES})
    quarn_include_name(rel ${src})
    file(RELATIVE_PATH stem ${CMAKE_CURRENT_SOURCE_DIR} ${src})
    string(REGEX REPLACE "\\.cpp$" "" stem "${stem}")
    string(REPLACE "/" "_" stem "${stem}")
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}.cpp)
    file(CONFIGURE OUTPUT ${file}
         CONTENT "// Generated: ${rel} of ${target}, on its own.\n${ARG_FIRST}\n#include \"${rel}\"\n")
    get_source_file_property(definitions ${src} COMPILE_DEFINITIONS)
    if(definitions)
      set_property(SOURCE ${file} PROPERTY COMPILE_DEFINITIONS ${definitions})
    endif()
    list(APPEND files ${file})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# quarn_unity_sources(OUT target sources... [BYTES n] [PATHS NAME folder ...] [ALONE files...])
# Writes the batch files for a test target (QUARN_UNITY_BYTES of source
# each, or BYTES for a target whose tests compile slower than most, see
# quarn_write_batches) and sets OUT to them and to the files that compile
# one source on its own (quarn_first_alone; every test unit starts with the
# shared JSON instances): the sources quarn_batchable refuses, and these two.
# A folder a test needs (PATHS: the macro NAME holding it as a string) is
# defined only for the files that use it, which compile on their own: its
# absolute path differs between clones, so those files alone miss the
# compiler cache in another clone instead of the whole target.
# ALONE names (below the calling folder) the slowest test files, which take
# about as long as a whole batch by themselves: they compile on their own so
# no batch that holds one grows past the others.
function(quarn_unity_sources out target)
  cmake_parse_arguments(ARG "" "BYTES" "PATHS;ALONE" ${ARGN})
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  set(bytes ${QUARN_UNITY_BYTES})
  if(ARG_BYTES AND bytes GREATER 0)
    set(bytes ${ARG_BYTES})
  endif()
  quarn_named_sources(slow ${target} ${ARG_ALONE} SOURCES ${sources})
  set(alone)
  set(batched)
  foreach(src ${sources})
    set(on_its_own FALSE)
    if(src IN_LIST slow)
      set(on_its_own TRUE)
    endif()
    if(ARG_PATHS)
      file(READ ${src} text)
      set(paths ${ARG_PATHS})
      while(paths)
        list(POP_FRONT paths name folder)
        string(FIND "${text}" "${name}" at)
        if(at GREATER_EQUAL 0)
          set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS "${name}=\"${folder}\"")
          set(on_its_own TRUE)
        endif()
      endwhile()
    endif()
    if(on_its_own)
      list(APPEND alone ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  if(NOT bytes OR bytes LESS_EQUAL 0)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  # Whether a file can join a batch depends on its text, so editing it
  # configures again (well under a second) and judges it anew.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
  set(joining)
  foreach(src ${batched})
    quarn_batchable(batchable ${src})
    if(batchable)
      list(APPEND joining ${src})
    else()
      list(APPEND alone ${src})
    endif()
  endforeach()
  quarn_write_batches(files ${target} BYTES ${bytes} FILES 0
                      FIRST ${QUARN_JSON_INSTANCES_FIRST} SOURCES ${joining})
  quarn_first_alone(alone ${target} FIRST ${QUARN_JSON_INSTANCES_FIRST} SOURCES ${alone})
  set(${out} ${files} ${alone} PARENT_SCOPE)
endfunction()

# Long test executables run as several CTest entries, each running a share
# of the tests (GoogleTest's own sharding), so `ctest -j` runs them side by
# side: target, shares, and about the seconds each share takes on a loaded
# machine (an executable of one share runs as one entry named after it).
# The cost lets ctest start the longest entries first even in a fresh build
# folder, which has no timings of earlier runs, so that none is left to run
# alone at the end. The shares of one executable come out even when no test
# in it takes much longer than the rest: a test of more than about 15
# seconds under the sanitizers is one to make smaller.
set(QUARN_TEST_SHARDS
  quarn_cli_tests 6 45
  quarn_engine_tests 6 25
  quarn_model_tests 2 25
  quarn_xlsx_tests 4 25
  quarn_xlsx_corpus_tests 3 10
  quarn_functions_tests 2 8
  quarn_calc_tests 2 5
  quarn_core_tests 2 5
  quarn_formula_tests 1 5)

# The corpus of real workbook files the corpus tests read. Empty: the tests
# find it when they run ($QUARN_CORPUS, else shared/corpus beside the
# checkout, see libs/xlsx/tests/corpus/corpus_files.h); a folder given here
# reaches them through CTest's environment, never through a compile command.
set(QUARN_CORPUS_DIR "" CACHE PATH "Folder of real spreadsheet files for the corpus tests (default: found at run time)")

# quarn_corpus_entries(tests...)
# Marks CTest entries that read the corpus: a run without it prints the
# corpus tests' skip text, which CTest reports as a skip.
function(quarn_corpus_entries)
  set_tests_properties(${ARGN} PROPERTIES SKIP_REGULAR_EXPRESSION "corpus test skipped:")
  if(QUARN_CORPUS_DIR)
    foreach(test ${ARGN})
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QUARN_CORPUS=${QUARN_CORPUS_DIR}")
    endforeach()
  endif()
endfunction()

# quarn_add_gtest(target [ENVIRONMENT var=value ...] [NEEDS_CORPUS] [CORPUS_TESTS filter])
# Registers a GoogleTest executable with CTest: as one entry named after
# it, or as `<target>_<i>of<n>` for the shares QUARN_TEST_SHARDS gives it.
# NEEDS_CORPUS: every test reads the corpus (quarn_corpus_entries). The
# tests CORPUS_TESTS (a GoogleTest filter) name read it: they run as one
# entry of their own, `<target>_corpus`, and the other entries leave them out.
function(quarn_add_gtest target)
  cmake_parse_arguments(ARG "NEEDS_CORPUS" "CORPUS_TESTS" "ENVIRONMENT" ${ARGN})
  set(env ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 ${ARG_ENVIRONMENT})
  set(entries)
  if(ARG_CORPUS_TESTS)
    add_test(NAME ${target}_corpus COMMAND ${target} --gtest_filter=${ARG_CORPUS_TESTS})
    set_tests_properties(${target}_corpus PROPERTIES ENVIRONMENT "${env}")
    quarn_corpus_entries(${target}_corpus)
    list(APPEND env GTEST_FILTER=-${ARG_CORPUS_TESTS})
  endif()
  list(FIND QUARN_TEST_SHARDS ${target} at)
  set(shards 1)
  set(cost 0)
  if(at GREATER_EQUAL 0)
    math(EXPR at_shards "${at} + 1")
    math(EXPR at_cost "${at} + 2")
    list(GET QUARN_TEST_SHARDS ${at_shards} shards)
    list(GET QUARN_TEST_SHARDS ${at_cost} cost)
  endif()
  if(shards EQUAL 1)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES COST ${cost} ENVIRONMENT "${env}")
    list(APPEND entries ${target})
  else()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      math(EXPR n "${i} + 1")
      set(name ${target}_${n}of${shards})
      add_test(NAME ${name} COMMAND ${target})
      set_tests_properties(${name} PROPERTIES COST ${cost}
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
      list(APPEND entries ${name})
    endforeach()
  endif()
  if(ARG_NEEDS_CORPUS)
    quarn_corpus_entries(${entries})
  endif()
endfunction()

# Library sources are compiled in batches too: up to this many files and
# bytes of source each, in path order, so neighbours that include the same
# headers and instantiate the same templates share that work. The limits
# keep a batch well under half a minute under the sanitizers.
# (-DQUARN_LIBRARY_BATCH_FILES=1 compiles every file on its own.)
if(NOT DEFINED QUARN_LIBRARY_BATCH_FILES)
  set(QUARN_LIBRARY_BATCH_FILES 3)
endif()
if(NOT DEFINED QUARN_LIBRARY_BATCH_BYTES)
  set(QUARN_LIBRARY_BATCH_BYTES 60000)
endif()

# quarn_namespace_use(OK LOCAL ANY text)
# What a library source puts into which namespace, read from its namespace
# lines (`namespace a::b {` at the start of a line, closed by
# `}  // namespace ...`): LOCAL the namespaces (qualified, "::" for the
# global one) holding its file-local names (an unnamed namespace, and
# `static`, `using` and namespace-alias lines at namespace scope), ANY those
# holding anything of it. OK is FALSE when the namespace lines do not pair
# up, so the text cannot be judged.
function(quarn_namespace_use ok_out local_out any_out text)
  set(${ok_out} FALSE PARENT_SCOPE)
  set(stack)
  set(local)
  set(any)
  set(rest "\n${text}")
  while(TRUE)
    string(FIND "${rest}" "\nnamespace " at_open)
    string(FIND "${rest}" "\n}  // namespace" at_close)
    set(at ${at_open})
    if(at LESS 0 OR (at_close GREATER_EQUAL 0 AND at_close LESS at))
      set(at ${at_close})
    endif()
    set(region "${rest}")
    if(at GREATER_EQUAL 0)
      string(SUBSTRING "${rest}" 0 ${at} region)
    endif()
    # The region between two namespace lines, inside the current namespace.
    set(qualified)
    foreach(part ${stack})
      if(NOT part STREQUAL "-")
        list(APPEND qualified ${part})
      endif()
    endforeach()
    list(JOIN qualified "::" current)
    if(current STREQUAL "")
      set(current "::")
    endif()
    string(REGEX REPLACE "\n[ \t]*(//|#)[^\n]*" "" code "${region}")
    if(code MATCHES "[^ \t\r\n]")
      list(APPEND any ${current})
      if("-" IN_LIST stack OR code MATCHES "\n(static|using|namespace [A-Za-z0-9_]+ =) ")
        list(APPEND local ${current})
      endif()
    endif()
    if(at LESS 0)
      break()
    endif()
    math(EXPR line_start "${at} + 1")
    string(SUBSTRING "${rest}" ${line_start} -1 rest)
    string(FIND "${rest}" "\n" eol)
    string(SUBSTRING "${rest}" 0 ${eol} line)
    if(at EQUAL at_close)
      if(NOT stack)
        return()
      endif()
      list(POP_BACK stack)
    elseif(line MATCHES "^namespace ([A-Za-z0-9_:]*) ?{")
      if(CMAKE_MATCH_1 STREQUAL "")
        list(APPEND stack "-")
        list(APPEND local ${current})
        list(APPEND any ${current})
      else()
        list(APPEND stack ${CMAKE_MATCH_1})
      endif()
    else()
      # A namespace alias, or a line the rule does not know: the region's code.
      list(APPEND any ${current})
      list(APPEND local ${current})
    endif()
    string(SUBSTRING "${rest}" ${eol} -1 rest)
  endwhile()
  if(stack)
    return()
  endif()
  list(REMOVE_DUPLICATES local)
  list(REMOVE_DUPLICATES any)
  set(${ok_out} TRUE PARENT_SCOPE)
  set(${local_out} ${local} PARENT_SCOPE)
  set(${any_out} ${any} PARENT_SCOPE)
endfunction()

# quarn_write_batches(OUT target BYTES n FILES n [FIRST line] [APART] SOURCES ...)
# Packs the sources, in path order, into batches of at most BYTES bytes of
# source and FILES files (0: no file limit), writes a generated file per
# batch into the target's build folder and sets OUT to them. A batch
# includes FIRST, then its sources (see quarn_include_name).
# APART (library sources): two files share a batch only when neither has
# file-local names in a namespace the other writes into
# (quarn_namespace_use): one translation unit merges the unnamed namespaces
# (and the `static` and `using` lines) of files in the same namespace, so a
# helper of one could otherwise become an overload of another's, or a name
# could be found only in the batch. Such a file goes into one of the last
# few open batches that can take it, so batches still hold near
# neighbours; a file whose namespace lines cannot be judged shares with no
# other. (Test files keep all they declare in a namespace of their own,
# quarn_batchable, so they need no such check.)
function(quarn_write_batches out target)
  cmake_parse_arguments(ARG "APART" "BYTES;FILES;FIRST" "SOURCES" ${ARGN})
  set(sources ${ARG_SOURCES})
  list(SORT sources)
  set(head "// Generated: one batch of ${target}.\n")
  if(ARG_FIRST)
    string(APPEND head "${ARG_FIRST}\n")
  endif()
  set(n_batches 0)
  set(open)  # indexes of the batches that may take more files
  set(i 0)
  set(reach 1)
  if(ARG_APART)
    set(reach 3)
  endif()
  foreach(src ${sources})
    file(SIZE ${src} size)
    set(ok TRUE)
    set(local_${i})
    set(any_${i})
    if(ARG_APART)
      file(READ ${src} text)
      quarn_namespace_use(ok local_${i} any_${i} "${text}")
    endif()
    set(chosen -1)
    list(LENGTH open n_open)
    set(first_open 0)
    if(n_open GREATER reach)
      math(EXPR first_open "${n_open} - ${reach}")
    endif()
    if(ok AND n_open GREATER 0)
      math(EXPR last_open "${n_open} - 1")
      foreach(k RANGE ${first_open} ${last_open})
        list(GET open ${k} b)
        math(EXPR after "${bytes_${b}} + ${size}")
        if(after GREATER ARG_BYTES OR count_${b} EQUAL ARG_FILES)
          continue()
        endif()
        set(clash FALSE)
        foreach(j ${members_${b}})
          foreach(ns ${local_${i}})
            if(ns IN_LIST any_${j})
              set(clash TRUE)
            endif()
          endforeach()
          foreach(ns ${local_${j}})
            if(ns IN_LIST any_${i})
              set(clash TRUE)
            endif()
          endforeach()
        endforeach()
        if(NOT clash)
          set(chosen ${b})
          break()
        endif()
      endforeach()
    endif()
    if(chosen LESS 0)
      set(chosen ${n_batches})
      math(EXPR n_batches "${n_batches} + 1")
      set(members_${chosen})
      set(text_${chosen} "")
      set(bytes_${chosen} 0)
      set(count_${chosen} 0)
      # A file whose namespaces cannot be judged shares with no other.
      if(ok)
        list(APPEND open ${chosen})
      endif()
    endif()
    list(APPEND members_${chosen} ${i})
    quarn_include_name(rel ${src})
    string(APPEND text_${chosen} "#include \"${rel}\"\n")
    math(EXPR bytes_${chosen} "${bytes_${chosen}} + ${size}")
    math(EXPR count_${chosen} "${count_${chosen}} + 1")
    if(count_${chosen} EQUAL ARG_FILES)
      list(REMOVE_ITEM open ${chosen})
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  set(files)
  if(n_batches GREATER 0)
    math(EXPR last "${n_batches} - 1")
    foreach(b RANGE ${last})
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/${target}_batch_${b}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${head}${text_${b}}")
      list(APPEND files ${batch})
    endforeach()
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# quarn_library_batches(OUT target sources... [FILES n] [FIRST line] [ALONE file ...])
# Writes the batch files for a library (see quarn_write_batches with APART;
# every batch starts with the FIRST line) and sets OUT to them and to the
# sources that compile on their own (with a FIRST line, through
# quarn_first_alone). A file compiles on its own when ALONE names it (below
# the calling folder: a file that takes about 14 s or more in a parallel
# `ci` build would make its batch too long), when it has a `using
# namespace` line, when it defines a macro it does not undefine again, or
# when its namespace lines do not pair up.
function(quarn_library_batches out target)
  cmake_parse_arguments(ARG "" "FILES;FIRST" "ALONE" ${ARGN})
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  set(per_batch ${QUARN_LIBRARY_BATCH_FILES})
  if(ARG_FILES AND per_batch GREATER 1)
    set(per_batch ${ARG_FILES})
  endif()
  if(per_batch LESS_EQUAL 1)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  quarn_named_sources(slow ${target} ${ARG_ALONE} SOURCES ${sources})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
  set(alone)
  set(joining)
  foreach(src ${sources})
    file(READ ${src} body)
    quarn_undefines_its_macros(clean "${body}")
    if(src IN_LIST slow OR body MATCHES "\nusing namespace " OR NOT clean)
      list(APPEND alone ${src})
    else()
      list(APPEND joining ${src})
    endif()
  endforeach()
  quarn_write_batches(files ${target} BYTES ${QUARN_LIBRARY_BATCH_BYTES} FILES ${per_batch}
                      FIRST "${ARG_FIRST}" APART SOURCES ${joining})
  if(ARG_FIRST)
    quarn_first_alone(alone ${target} FIRST "${ARG_FIRST}" SOURCES ${alone})
  endif()
  set(${out} ${files} ${alone} PARENT_SCOPE)
endfunction()

# quarn_component(NAME name SOURCES ... DEPS ... [BATCH_FILES n] [ALONE file ...]
#                 [SHARED_JSON])
# A static library quarn_<name>, its includes rooted at its own component
# and those its DEPS reach (quarn_include_root). BATCH_FILES
# sets the files per batch for a component whose files compile faster or
# slower than most; ALONE names sources (relative to the component folder)
# that compile on their own; SHARED_JSON see quarn_shares_json.
function(quarn_component)
  cmake_parse_arguments(ARG "SHARED_JSON" "NAME;BATCH_FILES" "SOURCES;DEPS;ALONE" ${ARGN})
  # A component folder that has no sources yet builds nothing.
  if(NOT ARG_SOURCES)
    return()
  endif()
  set(target quarn_${ARG_NAME})
  set(first)
  if(ARG_SHARED_JSON)
    set(first ${QUARN_JSON_INSTANCES_FIRST})
  endif()
  quarn_library_batches(batches ${target} ${ARG_SOURCES} FILES ${ARG_BATCH_FILES} FIRST "${first}"
                        ALONE ${ARG_ALONE})
  add_library(${target} STATIC ${batches})
  target_compile_options(${target} PRIVATE ${QUARN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} fmt::fmt)
  quarn_include_root(${target} OWN ${ARG_NAME})
  quarn_use_pch(${target} lib)
  if(ARG_SHARED_JSON)
    quarn_shares_json(${target})
  endif()
endfunction()

# quarn_component_tests(NAME name SOURCES ... [DEPS ...] [BYTES n] [ALONE files...])
# One GoogleTest executable per component, registered with CTest as one test
# (BYTES: see quarn_unity_sources).
function(quarn_component_tests)
  if(NOT QUARN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;BYTES" "SOURCES;DEPS;ALONE" ${ARGN})
  if(NOT ARG_SOURCES OR NOT TARGET quarn_${ARG_NAME})
    return()
  endif()
  set(target quarn_${ARG_NAME}_tests)
  quarn_unity_sources(batches ${target} ${ARG_SOURCES} BYTES "${ARG_BYTES}"
                      PATHS QUARN_TEST_DATA ${CMAKE_CURRENT_SOURCE_DIR}/tests/data ALONE ${ARG_ALONE})
  add_executable(${target} ${batches})
  target_compile_options(${target} PRIVATE ${QUARN_WARNINGS})
  target_link_libraries(${target} PRIVATE quarn_${ARG_NAME} ${ARG_DEPS} nlohmann_json::nlohmann_json
                        GTest::gtest GTest::gtest_main)
  quarn_include_root(${target})
  quarn_use_pch(${target} tests)
  quarn_add_gtest(${target})
endfunction()
