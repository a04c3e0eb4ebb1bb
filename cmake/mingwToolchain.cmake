# What the two mingw-w64 toolchain files share; each sets
# CMAKE_SYSTEM_PROCESSOR and TESSEL_MINGW_TRIPLE, then includes this file.
#
# Debian's plain TRIPLE-gcc/g++ are the win32-thread-model variants, so
# binaries need no libwinpthread-1.dll.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TESSEL_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TESSEL_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${TESSEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TESSEL_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TESSEL_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# The environment's value is the first default, so a preset can take it from
# there and a later configure keeps what was cached.
set(TESSEL_GLIB_WIN_PREFIX "$ENV{TESSEL_GLIB_WIN_PREFIX}" CACHE PATH
    "Install prefix printed by scripts/build-glib-windows.sh")
# try_compile() projects re-read this file; pass the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSEL_GLIB_WIN_PREFIX)

# Libraries and headers only from the mingw sysroot and the GLib prefix;
# programs (pkg-config, python...) from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSEL_MINGW_TRIPLE})
if(TESSEL_GLIB_WIN_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${TESSEL_GLIB_WIN_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config: the host tool, but reading only the GLib prefix's .pc files
# (never the build host's /usr/lib/pkgconfig).  The prefix's .pc files hold
# absolute paths, so no sysroot rewriting is wanted.
find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf)
if(TESSEL_GLIB_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${TESSEL_GLIB_WIN_PREFIX}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${TESSEL_MINGW_TRIPLE}/lib/pkgconfig")
endif()
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# libgcc and libstdc++ linked in, so the only runtime DLLs we ship are our
# own and GLib's; each function in a section of its own, and the sections
# nothing reaches dropped, so of them only what is called is linked in (the
# x86 DLL, with its DWARF unwind tables, would otherwise be a fifth larger
# than the x86-64 one).  The linker's warnings are errors as the compiler's
# are: on x86 it is the linker that notices an export whose calling
# convention decorates its name.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
# No link time in the PE header, so a build of a commit is the same bytes on
# any day.
set(_tessel_link "-static-libgcc -static-libstdc++ -Wl,--gc-sections -Wl,--fatal-warnings -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tessel_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tessel_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_tessel_link}")
