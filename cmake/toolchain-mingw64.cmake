# Cross toolchain for 64-bit Windows with Debian's mingw-w64.
#
#   prefix=$(scripts/build-glib-windows.sh win64)
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DTESSEL_GLIB_WIN_PREFIX="$prefix"

set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSEL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingwToolchain.cmake)
