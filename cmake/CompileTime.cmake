# Where the build's time goes, and what is done about it (measured per
# translation unit from ninja's log and g++'s -ftime-report):
# - Test files spend most of it instantiating the same templates (GoogleTest's
#   assertions, fmt, nlohmann::json, <regex>) again in each file and then
#   optimising and describing them: the files of one test program are compiled
#   together (unity build), with less optimisation and line tables only. The
#   program and the benchmarks keep their build type.
# - The program's libraries spend it the same way, each file instantiating
#   and describing (-g) the same std, fmt and json templates: each library's
#   files are compiled together, eight at a time, with their own flags (on two
#   cores this cut the libraries from 1,330 to 470 CPU-s). Turn it off
#   (BRINDLOW_UNITY_LIBRARIES=OFF) to rebuild one file alone while working on it.
# - A precompiled header of the standard, fmt, json and GoogleTest headers was
#   tried and left out: the headers' parse is a small part, and loading a
#   150 MB header in every file took about what it saved.
option(BRINDLOW_UNITY_TESTS "Compile each test program's files together" ON)
option(BRINDLOW_UNITY_LIBRARIES "Compile each library's files together, a batch at a time" ON)

set(BRINDLOW_TEST_COMPILE_OPTIONS -O1 -g1)

# Files whose own helpers share a name with another file's of the same test
# program: compiled alone.
set(BRINDLOW_UNITY_ALONE
  tests/customer/cart_routes_test.cpp tests/customer/gallery_notice_test.cpp tests/customer/venue_limits_test.cpp
  tests/db/lifecycle_test.cpp
  tests/services/import_stats_test.cpp)

# Every C++ target defined under dir (recursively) gets the options above: the
# libraries under src/ their combined build, the targets under tests/ theirs.
function(brindlow_compile_time dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(src_dir ${t} SOURCE_DIR)
    if(BRINDLOW_UNITY_LIBRARIES AND type STREQUAL "STATIC_LIBRARY"
       AND src_dir MATCHES "^${PROJECT_SOURCE_DIR}/src/")
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
      continue()
    endif()
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$"
       OR NOT src_dir MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      continue()
    endif()
    target_compile_options(${t} PRIVATE ${BRINDLOW_TEST_COMPILE_OPTIONS})
    get_target_property(srcs ${t} SOURCES)
    list(LENGTH srcs n)
    if(BRINDLOW_UNITY_TESTS AND type STREQUAL "EXECUTABLE" AND n GREATER 1)
      # Four files at a time: most of the saving, and a compiler's memory stays
      # within what a 2-core machine has.
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
      # A fixture in a file's anonymous namespace is, in the combined file, one
      # "from another file": g++ warns about every test built on it.
      target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
      foreach(f IN LISTS BRINDLOW_UNITY_ALONE)
        if(f MATCHES "^tests/" AND EXISTS ${PROJECT_SOURCE_DIR}/${f})
          set_source_files_properties(${PROJECT_SOURCE_DIR}/${f} TARGET_DIRECTORY ${t}
                                      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endforeach()
  foreach(d IN LISTS subdirs)
    brindlow_compile_time(${d})
  endforeach()
endfunction()
