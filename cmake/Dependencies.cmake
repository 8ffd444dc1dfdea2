# Third-party libraries, as Debian 12 packages them; each is asked for by the
# least version that has what the engine uses, so newer releases build too.
# Every imported target is marked SYSTEM so its headers raise no warnings
# under -Werror.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Boost.URL first shipped with 1.81.
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(yaml-cpp REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip>=1.7)
# CURLOPT_PROTOCOLS_STR first shipped with 7.85.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl>=7.85)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
if(KAVOR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KAVOR_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

foreach(tgt Boost::headers Boost::url nlohmann_json::nlohmann_json OpenSSL::Crypto
            ZLIB::ZLIB fmt::fmt yaml-cpp PkgConfig::RE2 PkgConfig::LIBZIP PkgConfig::LIBCURL PkgConfig::ICU)
  if(TARGET ${tgt})
    get_target_property(_aliased ${tgt} ALIASED_TARGET)
    if(_aliased)
      set(tgt ${_aliased})
    endif()
    get_target_property(_inc ${tgt} INTERFACE_INCLUDE_DIRECTORIES)
    if(_inc)
      set_target_properties(${tgt} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_inc}")
    endif()
  endif()
endforeach()

# The engine's allocator, linked statically so the packaged engine needs no
# library beyond those above (why: src/platform/memory_budget.cpp). The
# sanitizer builds keep the sanitizer's own.
add_library(kavor_allocator INTERFACE)
if(NOT KAVOR_SANITIZE)
  find_library(KAVOR_JEMALLOC_LIBRARY NAMES libjemalloc_pic.a)
  if(NOT KAVOR_JEMALLOC_LIBRARY)
    message(FATAL_ERROR "jemalloc's static library (Debian package libjemalloc-dev) is missing; run scripts/bootstrap")
  endif()
  target_link_libraries(kavor_allocator INTERFACE "${KAVOR_JEMALLOC_LIBRARY}" Threads::Threads ${CMAKE_DL_LIBS} m)
endif()
