# Every library the engine links, gathered behind one interface target
# `tolv::deps` so that the engine, the module, tests and benchmarks agree.

find_package(Python 3.11 REQUIRED COMPONENTS Interpreter Development.Module)

# pybind11 comes from PyPI; outside a scikit-build-core build ask it where it lives.
if(NOT pybind11_DIR)
  execute_process(COMMAND ${Python_EXECUTABLE} -m pybind11 --cmakedir
                  OUTPUT_VARIABLE pybind11_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
find_package(pybind11 3 CONFIG REQUIRED)

# Arrow C++ and Parquet C++ come from the pinned pyarrow wheel.
execute_process(
  COMMAND ${Python_EXECUTABLE} -c
    "import pyarrow as pa; pa.create_library_symlinks(); print(pa.__version__); print(pa.get_include()); print(pa.get_library_dirs()[0])"
  OUTPUT_VARIABLE _pyarrow_info OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _pyarrow_rc)
if(NOT _pyarrow_rc EQUAL 0)
  message(FATAL_ERROR "pyarrow is not importable by ${Python_EXECUTABLE}; run scripts/install-deps.sh")
endif()
string(REPLACE "\n" ";" _pyarrow_info "${_pyarrow_info}")
list(GET _pyarrow_info 0 TOLV_PYARROW_VERSION)
list(GET _pyarrow_info 1 TOLV_PYARROW_INCLUDE)
list(GET _pyarrow_info 2 TOLV_PYARROW_LIBDIR)
message(STATUS "pyarrow ${TOLV_PYARROW_VERSION}: ${TOLV_PYARROW_LIBDIR}")
foreach(lib arrow arrow_compute parquet)
  find_library(TOLV_LIB_${lib} NAMES ${lib} HINTS ${TOLV_PYARROW_LIBDIR} NO_DEFAULT_PATH REQUIRED)
endforeach()

find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# pyarrow's libarrow_compute carries its own RE2 and exports its symbols;
# linked against the shared libre2, the dynamic linker would bind some of
# RE2's internal calls to that other copy (another version: a crash). The
# static archive, with its symbols kept out of our dynamic symbol tables,
# binds every RE2 call inside our own binaries.
find_library(TOLV_RE2_STATIC NAMES libre2.a HINTS ${RE2_LIBRARY_DIRS} REQUIRED)
add_library(tolv_re2 INTERFACE)
target_include_directories(tolv_re2 SYSTEM INTERFACE ${RE2_INCLUDE_DIRS})
target_link_libraries(tolv_re2 INTERFACE ${TOLV_RE2_STATIC} Threads::Threads)
target_link_options(tolv_re2 INTERFACE "LINKER:--exclude-libs,libre2.a")
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(TBB REQUIRED)
find_package(absl REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)
if(TOLV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

add_library(tolv_deps INTERFACE)
add_library(tolv::deps ALIAS tolv_deps)
# pyarrow's headers are third-party: keep their warnings out of ours.
target_include_directories(tolv_deps SYSTEM INTERFACE ${TOLV_PYARROW_INCLUDE})
# RE2 before the Arrow libraries, so that the linker takes every RE2
# symbol from the archive rather than from libarrow_compute.
target_link_libraries(tolv_deps INTERFACE
  tolv_re2
  ${TOLV_LIB_parquet} ${TOLV_LIB_arrow_compute} ${TOLV_LIB_arrow}
  ICU::uc ICU::i18n TBB::tbb
  absl::flat_hash_map absl::flat_hash_set absl::hash
  fmt::fmt nlohmann_json::nlohmann_json ZLIB::ZLIB OpenSSL::Crypto Threads::Threads)
