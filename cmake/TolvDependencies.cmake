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

# The system libraries come from Debian packages. A missing one stops the
# configuration with the package to install and the script that installs
# every package the build needs (CMake's own text only names a variable
# such as ICU_INCLUDE_DIR). A macro, not a function: the package's targets
# and variables must land in the caller's scope, as find_package leaves them.
macro(tolv_require_system_package name debian_package)
  find_package(${name} ${ARGN})
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR
      "tolv needs ${name} from the Debian package ${debian_package}, which is not installed.\n"
      "Install every system package the build needs with scripts/install-deps.sh (it runs apt-get), "
      "or by hand:\n"
      "  sudo apt-get install build-essential libicu-dev libtbb-dev libabsl-dev libfmt-dev "
      "nlohmann-json3-dev zlib1g-dev libssl-dev\n"
      "and run the build again.")
  endif()
endmacro()

tolv_require_system_package(ICU libicu-dev COMPONENTS uc i18n)
tolv_require_system_package(TBB libtbb-dev)
tolv_require_system_package(fmt libfmt-dev)
tolv_require_system_package(nlohmann_json nlohmann-json3-dev)
tolv_require_system_package(ZLIB zlib1g-dev)
tolv_require_system_package(OpenSSL libssl-dev COMPONENTS Crypto)
tolv_require_system_package(absl libabsl-dev)
find_package(Threads REQUIRED)
if(TOLV_BUILD_TESTS)
  tolv_require_system_package(GTest "libgtest-dev and libgmock-dev")
endif()

# RE2 is compiled from Debian's source of the packaged release
# (third_party/re2, with its generated Unicode tables) instead of linking the
# system library: pyarrow's libarrow_compute exports a private copy of RE2's
# symbols, and whichever copy the dynamic linker meets first would serve both
# Arrow and us, one of them with the other's object layout. Our copy lives in
# its own namespace (`re2` is renamed `tolv_re2` for every file that includes
# it) with hidden symbols, so neither copy can interpose the other.
file(GLOB TOLV_RE2_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/third_party/re2/re2/*.cc ${CMAKE_SOURCE_DIR}/third_party/re2/util/*.cc)
add_library(tolv_re2 STATIC ${TOLV_RE2_SOURCES})
target_include_directories(tolv_re2 SYSTEM PUBLIC ${CMAKE_SOURCE_DIR}/third_party/re2)
target_compile_definitions(tolv_re2 PUBLIC re2=tolv_re2)
target_compile_options(tolv_re2 PRIVATE -w)
set_target_properties(tolv_re2 PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(tolv_re2 PRIVATE Threads::Threads)

# libcrypto (MD5 and SHA-256) is linked statically, its symbols hidden
# (--exclude-libs), for the same reason: pyarrow's libparquet exports a
# private OpenSSL, and with the shared libcrypto the linker bound our calls
# to that copy (libcrypto was then dropped as not needed), so the module ran
# on symbols pyarrow does not promise to keep, and a second OpenSSL in the
# process (Python's _hashlib) could mix with it. The archive comes first on
# the link line so that its members are taken before libparquet is seen.
find_library(TOLV_CRYPTO_ARCHIVE NAMES libcrypto.a)
if(NOT TOLV_CRYPTO_ARCHIVE)
  message(FATAL_ERROR "tolv needs libcrypto.a from the Debian package libssl-dev, which is not installed.\n"
    "Install every system package the build needs with scripts/install-deps.sh.")
endif()
add_library(tolv_crypto INTERFACE)
target_link_libraries(tolv_crypto INTERFACE ${TOLV_CRYPTO_ARCHIVE} ${CMAKE_DL_LIBS} Threads::Threads)
target_link_options(tolv_crypto INTERFACE "LINKER:--exclude-libs,libcrypto.a")

add_library(tolv_deps INTERFACE)
add_library(tolv::deps ALIAS tolv_deps)
# pyarrow's headers are third-party: keep their warnings out of ours.
target_include_directories(tolv_deps SYSTEM INTERFACE ${TOLV_PYARROW_INCLUDE})
target_link_libraries(tolv_deps INTERFACE
  tolv_crypto ${TOLV_LIB_parquet} ${TOLV_LIB_arrow_compute} ${TOLV_LIB_arrow}
  tolv_re2 ICU::uc ICU::i18n TBB::tbb
  absl::flat_hash_map absl::flat_hash_set absl::hash
  fmt::fmt nlohmann_json::nlohmann_json ZLIB::ZLIB Threads::Threads)
