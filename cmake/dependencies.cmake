# Every outside library the project uses, found once here. All are Debian
# packages installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(Freetype REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost REQUIRED)
find_package(X11 REQUIRED)

pkg_check_modules(SDL2     REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(PYTHON3  REQUIRED IMPORTED_TARGET python3-embed)
pkg_check_modules(GLEW     REQUIRED IMPORTED_TARGET glew)
pkg_check_modules(LZO2     REQUIRED IMPORTED_TARGET lzo2)
pkg_check_modules(OPENAL   REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(MPG123   REQUIRED IMPORTED_TARGET libmpg123)
# Windows of the launcher and the crash reporter.
pkg_check_modules(GTK3     REQUIRED IMPORTED_TARGET gtk+-3.0)
# The launcher's news page.
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# gmodule's entry makes every program that links GTK export all its symbols
# (for GtkBuilder's lookup of signal handlers by name, which ours do not use).
# Exported, a program's copies of inline library code (the C++ library's
# shared_ptr counter, say) take the place of the copies inside WebKit, which
# is built without type information: the sanitizers' type check then ends the
# launcher when WebKit's script engine frees its objects.
foreach(t PkgConfig::GTK3 PkgConfig::WEBKIT2GTK)
  get_target_property(opts ${t} INTERFACE_LINK_OPTIONS)
  if(opts)
    list(REMOVE_ITEM opts "-Wl,--export-dynamic")
    set_target_properties(${t} PROPERTIES INTERFACE_LINK_OPTIONS "${opts}")
  endif()
endforeach()

find_path(UTFCPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp REQUIRED)
add_library(vell_utfcpp INTERFACE)
target_include_directories(vell_utfcpp SYSTEM INTERFACE ${UTFCPP_INCLUDE_DIR})

if(VELL_TESTS AND NOT VELL_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # libmcrypt: an independent Rijndael with 256-bit blocks, for the cipher
  # tests only.
  find_path(MCRYPT_INCLUDE_DIR mcrypt.h REQUIRED)
  find_library(MCRYPT_LIBRARY mcrypt REQUIRED)
  add_library(vell_mcrypt INTERFACE)
  target_include_directories(vell_mcrypt SYSTEM INTERFACE ${MCRYPT_INCLUDE_DIR})
  target_link_libraries(vell_mcrypt INTERFACE ${MCRYPT_LIBRARY})
endif()
if((VELL_TESTS OR VELL_BENCH) AND NOT VELL_FUZZ)
  # Encoders of the audio tests' and benchmarks' Ogg and MP3 tracks.
  pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
  pkg_check_modules(LAME      REQUIRED IMPORTED_TARGET lame)
endif()
if(VELL_BENCH AND NOT VELL_FUZZ)
  find_package(benchmark REQUIRED)
  pkg_check_modules(PHYSFS IMPORTED_TARGET physfs)
  # Same-run fast LZ77 peer of the QuickLZ benchmark.
  pkg_check_modules(LZ4 IMPORTED_TARGET liblz4)
endif()
if(VELL_BENCH AND NOT VELL_FUZZ)
  # Reference blitters of the 2D benchmarks.
  pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
endif()
