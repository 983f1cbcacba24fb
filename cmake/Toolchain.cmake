# Compiler launcher, linker and flags shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # BASEDIR and NOHASHDIR let a fresh clone in another folder hit the same cache;
  # the sloppiness settings are what ccache needs to cache precompiled headers.
  set(_velm_launcher
    ${CMAKE_COMMAND} -E env
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_velm_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_velm_launcher})
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

# Number text, paper geometry and diagram layout must come out the same on every
# machine: no fused multiply-add contraction, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # Guarding globals gives every string literal a descriptor and a red zone,
  # which made up half of each sanitized test program and filled a CI disk;
  # heap, stack and use-after-free checks stay.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(--param=asan-globals=0)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options("SHELL:-mllvm -asan-globals=0")
  endif()
  # Each test program links most of the tree, so the sanitized programs' size
  # is what fills a CI disk: position-dependent programs carry
  # none of the sanitizer records' relative relocations, and compressed debug
  # lines still give symbolized stack traces.
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                   -no-pie -Wl,--compress-debug-sections=zlib)
endif()

if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang with libFuzzer.")
  endif()
  # Coverage for everything the fuzzers reach; only the fuzz programs link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
