# AddressSanitizer + UndefinedBehaviorSanitizer for the test build; libFuzzer
# instrumentation for the fuzz build.
if(VELL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELL_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
elseif(VELL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer for the threaded areas (own build folder: it cannot be
# combined with AddressSanitizer). scripts/tsan.sh builds and runs their tests.
option(VELL_TSAN "Build with ThreadSanitizer" OFF)
if(VELL_TSAN)
  if(VELL_SANITIZE OR VELL_FUZZ)
    message(FATAL_ERROR "VELL_TSAN cannot be combined with VELL_SANITIZE or VELL_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()

# The checking builds carry full debug information in every object, archive and
# test program; compressed, a whole test run needs a fraction of the disk.
if(VELL_SANITIZE OR VELL_FUZZ OR VELL_TSAN)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()
