# Release builds link into the binary every library that Debian ships as a
# static archive, and the binary is position-dependent: a start then loads
# and relocates nothing but the C library, which matters for the short runs
# (`eval`, `run` over a small file) that are most of the binary's uses.
# libzip, which has no archive, is opened on first use instead
# (libs/xlsx/container/libzip_lazy.cpp). Other builds (ci with its sanitizers) link
# the shared libraries.
if(NOT DEFINED QUARN_STATIC_DEPS)
  set(QUARN_STATIC_DEPS OFF)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    set(QUARN_STATIC_DEPS ON)
  endif()
endif()
set(QUARN_STATIC_DEPS ${QUARN_STATIC_DEPS} CACHE BOOL "Link the libraries statically and the binary position-dependent")

# The find modules keep the library files they found in the cache: when the
# choice changes (or a build folder configured before it existed meets it),
# they look again, so that no shared library stays among static ones.
if(NOT "${QUARN_STATIC_DEPS_FOUND_FOR}" STREQUAL "${QUARN_STATIC_DEPS}")
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(var ${cached})
    get_property(type CACHE ${var} PROPERTY TYPE)
    if(type STREQUAL "FILEPATH" AND var MATCHES "(_LIBRARY|_LIBRARY_RELEASE|_LIBRARY_DEBUG|^pkgcfg_lib_.*)$")
      unset(${var} CACHE)
    endif()
  endforeach()
  set(QUARN_STATIC_DEPS_FOUND_FOR ${QUARN_STATIC_DEPS} CACHE INTERNAL "QUARN_STATIC_DEPS the cached libraries were found for")
endif()

if(QUARN_STATIC_DEPS)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS ON)
  # {fmt} has no archive in Debian: its compiled part is built here.
  add_library(quarn_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt/format.cpp)
  add_library(fmt::fmt ALIAS quarn_fmt)
else()
  find_package(fmt REQUIRED)
endif()
