# Third-party libraries, each found once here and exposed as an imported target.
find_package(Threads REQUIRED)
# Every target compiles with -pthread (some packages' flags bring it, others
# not): the shared precompiled headers need one set of flags.
add_compile_options(-pthread)
# mold links the large sanitizer test programs several times faster than the
# default linker; scripts/setup installs it, and without it the default is used.
# mold hands the finished file to its caller and tidies up in a child process;
# scripts/build-cost turns that off (DIKTO_MOLD_NO_FORK) so that the CPU time
# of a link is all counted.
find_program(DIKTO_MOLD mold)
option(DIKTO_MOLD_NO_FORK "Link with mold in one process" OFF)
if(DIKTO_MOLD)
  add_link_options(-fuse-ld=mold $<$<BOOL:${DIKTO_MOLD_NO_FORK}>:-Wl,--no-fork>)
endif()
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81...<1.82 CONFIG REQUIRED COMPONENTS url)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PNG REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
pkg_check_modules(PORTAUDIO IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(ALSA IMPORTED_TARGET alsa)
pkg_check_modules(X11 IMPORTED_TARGET x11 xtst xi xfixes xres xrandr)
pkg_check_modules(KISSFFT IMPORTED_TARGET kissfft-float)
pkg_check_modules(WEBRTC_APM IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(ARCHIVE IMPORTED_TARGET libarchive)
pkg_check_modules(OPUS IMPORTED_TARGET opus ogg)
# An independent Ogg Opus reader: only the tests use it.
pkg_check_modules(OPUSFILE IMPORTED_TARGET opusfile)
pkg_check_modules(FLACXX IMPORTED_TARGET flac++)
pkg_check_modules(SNDFILE IMPORTED_TARGET sndfile)
pkg_check_modules(SDBUS IMPORTED_TARGET libsystemd)
pkg_check_modules(PULSE IMPORTED_TARGET libpulse)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)

# Howard Hinnant's date and tz (header-only use of date.h plus the tz library).
find_library(DATE_TZ_LIB NAMES date-tz)
find_path(DATE_INCLUDE_DIR NAMES date/date.h)

if(DIKTO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(DIKTO_BUILD_BENCH)
  # The test build builds the benchmarks too (it never runs them), so that one
  # that stops compiling fails it: there the library must be found.
  if(DIKTO_BUILD_TESTS)
    find_package(benchmark REQUIRED)
  else()
    find_package(benchmark QUIET)
  endif()
endif()
