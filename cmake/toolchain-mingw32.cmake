# Cross toolchain for 32-bit Windows (x86) with Debian's mingw-w64: the build
# a 32-bit guest agent loads.
#
#   prefix=$(scripts/build-glib-windows.sh win32)
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake \
#         -DTESSEL_GLIB_WIN_PREFIX="$prefix"

set(CMAKE_SYSTEM_PROCESSOR x86)
set(TESSEL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingwToolchain.cmake)
