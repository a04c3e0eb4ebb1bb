# What a Windows binary of ours is expected to carry, and how it ships:
# a version resource in each binary, debug symbols split off the plug-in,
# install rules in three components, the CPack ZIPs and GLib's source beside
# the one that holds GLib. Every ZIP is the same bytes in any build of a commit.
#
#   plugin         tesselUsability.dll, the integrator's README.md and notices/
#                  (the licences of everything inside the DLL); no GLib: the
#                  plug-in runs on the agent's
#   symbols        tesselUsability.dll.debug, which the shipped DLL names in
#                  its .gnu_debuglink, so a debugger finds it beside the DLL
#   testEquipment  agent-host.exe and tesselNetProvider.dll, stand-ins for the
#                  agent and the shares server, tesselUsabilityCheck.exe with
#                  the conformance kit's scenarios/, places and departures, the
#                  GLib they run on and their notices; never part of a full
#                  install. Its ZIP has GLib's corresponding source beside it.
#
# Included from the top-level CMakeLists.txt, after every target, on Windows.

enable_language(RC)

# win64 or win32: the architecture a package is for, in its name. A 32-bit
# agent can load only the win32 plug-in, a 64-bit one only the win64 plug-in.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
   set(TESSEL_WINDOWS_ARCH win64)
else()
   set(TESSEL_WINDOWS_ARCH win32)
endif()

set(TESSEL_COMPANY "Ostrel, Inc.")
set(TESSEL_PRODUCT "Ostrel Tools")

# --- version resources ----------------------------------------------------------
# Windows versions have four parts; the project's tweak is 0 when it has none.
set(_tweak "${PROJECT_VERSION_TWEAK}")
if(NOT _tweak)
   set(_tweak 0)
endif()
set(TESSEL_RC_VERSION
   "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${_tweak}")
set(TESSEL_FILE_VERSION
   "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${_tweak}")

# tessel_version_resource(TARGET "description"): OriginalFilename is the file the
# target builds, so a renamed copy still tells what it was.
function(tessel_version_resource target description)
   get_target_property(type ${target} TYPE)
   if(type STREQUAL "EXECUTABLE")
      set(TESSEL_RC_FILETYPE VFT_APP)
      set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
   else()
      set(TESSEL_RC_FILETYPE VFT_DLL)
      set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
   endif()
   get_target_property(name ${target} OUTPUT_NAME)
   if(NOT name)
      set(name ${target})
   endif()
   set(TESSEL_RC_DESCRIPTION "${description}")
   set(TESSEL_RC_INTERNAL_NAME ${name})
   set(TESSEL_RC_FILE_NAME ${name}${suffix})
   set(rc ${PROJECT_BINARY_DIR}/versionInfo/${target}.rc)
   configure_file(${PROJECT_SOURCE_DIR}/cmake/release/versionInfo.rc.in ${rc} @ONLY)
   target_sources(${target} PRIVATE ${rc})
endfunction()

tessel_version_resource(tesselUsability "Tessel Usability plug-in for the Ostrel Tools guest agent")
tessel_version_resource(agent-host "Ostrel Tools agent host stand-in (test equipment)")
tessel_version_resource(tesselUsabilityCheck "Tessel Usability conformance kit runner (test equipment)")

# --- GLib beside the binaries ---------------------------------------------------
# The build tree runs as it is: the host and the plug-in find GLib next to them.
set(TESSEL_GLIB_DLL "${TESSEL_GLIB_WIN_PREFIX}/bin/libglib-2.0-0.dll")
if(NOT EXISTS "${TESSEL_GLIB_DLL}")
   message(FATAL_ERROR "no ${TESSEL_GLIB_DLL}: set TESSEL_GLIB_WIN_PREFIX to the prefix "
      "scripts/build-glib-windows.sh prints")
endif()
file(COPY "${TESSEL_GLIB_DLL}" DESTINATION "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")

# --- reproducible builds ----------------------------------------------------------
# The shipped DLL's PE header and every ZIP entry are dated the commit's time
# (SOURCE_DATE_EPOCH when the environment gives one), so two builds of a
# commit give the same bytes. (The linker writes no time at all.)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
   set(TESSEL_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
   execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE TESSEL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _no_git ERROR_QUIET)
   if(_no_git OR NOT TESSEL_SOURCE_DATE_EPOCH)
      set(TESSEL_SOURCE_DATE_EPOCH 0)
   endif()
   # A new commit or checkout configures again, for the new time.
   execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --path-format=absolute
         --git-path logs/HEAD
      OUTPUT_VARIABLE _head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
   if(_head_log AND EXISTS "${_head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_head_log}")
   endif()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_zip_tool ${PROJECT_SOURCE_DIR}/cmake/release/reproducibleZip.py)

# --- debug symbols --------------------------------------------------------------
# The shipped DLL carries no symbols, only a link to the file that has them.
# The split copy goes to release/; the build tree's own DLL keeps its symbols.
set(_release ${PROJECT_BINARY_DIR}/release)
add_custom_command(OUTPUT ${_release}/tesselUsability.dll ${_release}/tesselUsability.dll.debug
   COMMAND ${CMAKE_COMMAND} -E make_directory ${_release}
   COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TESSEL_SOURCE_DATE_EPOCH}
      ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:tesselUsability>
      ${_release}/tesselUsability.dll.debug
   COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TESSEL_SOURCE_DATE_EPOCH}
      ${CMAKE_OBJCOPY} --strip-all
      --add-gnu-debuglink=${_release}/tesselUsability.dll.debug
      $<TARGET_FILE:tesselUsability> ${_release}/tesselUsability.dll
   DEPENDS tesselUsability
   COMMENT "Splitting the debug symbols off tesselUsability.dll"
   VERBATIM)
add_custom_target(tesselUsabilityRelease ALL
   DEPENDS ${_release}/tesselUsability.dll ${_release}/tesselUsability.dll.debug)

# --- licence notices ------------------------------------------------------------
# From the sources the shipped code was built from: GLib's and PCRE2's as the
# GLib build kept them; the toolchain's runtimes (linked into every binary) from
# the Debian packages that hold them.
set(_licenses "${TESSEL_GLIB_WIN_PREFIX}/share/licenses")
set(_glib_source "${TESSEL_GLIB_WIN_PREFIX}/share/source")

function(_tessel_debian_version package out)
   execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
      OUTPUT_VARIABLE version RESULT_VARIABLE failed ERROR_QUIET)
   if(failed OR NOT EXISTS /usr/share/doc/${package}/copyright)
      message(FATAL_ERROR "the Debian package ${package} (its copyright file) is missing")
   endif()
   set(${out} ${version} PARENT_SCOPE)
endfunction()
_tessel_debian_version(mingw-w64-common TESSEL_MINGW_DEBIAN_VERSION)
_tessel_debian_version(gcc-mingw-w64-base TESSEL_GCC_DEBIAN_VERSION)

foreach(pkg glib2.0 pcre2)
   if(NOT EXISTS "${_licenses}/${pkg}/source-version" OR NOT EXISTS "${_glib_source}/${pkg}")
      message(FATAL_ERROR "${TESSEL_GLIB_WIN_PREFIX} lacks the notices or the source of ${pkg}: "
         "it predates them; run scripts/build-glib-windows.sh")
   endif()
   file(STRINGS "${_licenses}/${pkg}/source-version" _version LIMIT_COUNT 1)
   string(MAKE_C_IDENTIFIER ${pkg} _id)
   set(TESSEL_SOURCE_VERSION_${_id} ${_version})
endforeach()

set(TESSEL_PACKAGE_BASE ${PROJECT_NAME}-${PROJECT_VERSION}-${TESSEL_WINDOWS_ARCH})
set(TESSEL_SOURCE_ZIP ${TESSEL_PACKAGE_BASE}-glib-source.zip)
set(TESSEL_GLIB_VERSION ${GLIB_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/cmake/release/notices.txt.in
   ${PROJECT_BINARY_DIR}/notices/plugin/README.txt @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/release/test-equipment-notices.txt.in
   ${PROJECT_BINARY_DIR}/notices/testEquipment/README.txt @ONLY)

set(_runtime_notices
   /usr/share/doc/mingw-w64-common/copyright mingw-w64-runtime-copyright.txt
   /usr/share/doc/gcc-mingw-w64-base/copyright GCC-runtime-copyright.txt)
set(_glib_notices
   "${_licenses}/glib2.0/COPYING" GLib-COPYING.txt
   "${_licenses}/glib2.0/copyright" GLib-copyright.txt
   "${_licenses}/pcre2/LICENCE" PCRE2-LICENCE.txt
   "${_licenses}/pcre2/copyright" PCRE2-copyright.txt)
foreach(component plugin testEquipment)
   set(_notices ${_runtime_notices})
   if(component STREQUAL testEquipment)
      list(APPEND _notices ${_glib_notices})
   endif()
   list(APPEND _notices ${PROJECT_BINARY_DIR}/notices/${component}/README.txt README.txt)
   while(_notices)
      list(POP_FRONT _notices _from _to)
      if(component STREQUAL testEquipment)
         install(FILES "${_from}" DESTINATION notices RENAME ${_to} COMPONENT ${component}
            EXCLUDE_FROM_ALL)
      else()
         install(FILES "${_from}" DESTINATION notices RENAME ${_to} COMPONENT ${component})
      endif()
   endwhile()
endforeach()

# --- the integrator's README ----------------------------------------------------
# The oldest GLib the plug-in loads into: the newest release among the calls it
# imports, as listed in glib-imports.txt (the Windows build checks that list).
set(TESSEL_GLIB_FLOOR 2.0)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/release/glib-imports.txt _imports REGEX "^[a-z]")
foreach(_line ${_imports})
   string(REGEX REPLACE "^[^ ]+ +" "" _since "${_line}")
   if(_since VERSION_GREATER TESSEL_GLIB_FLOOR)
      set(TESSEL_GLIB_FLOOR ${_since})
   endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/release/README.md.in
   ${PROJECT_BINARY_DIR}/packageReadme/README.md @ONLY)

# --- install --------------------------------------------------------------------
# A full install is the plug-in's folder and its symbols; the test equipment
# is installed by component only.
install(FILES ${_release}/tesselUsability.dll ${PROJECT_BINARY_DIR}/packageReadme/README.md
   DESTINATION . COMPONENT plugin)
install(FILES ${_release}/tesselUsability.dll.debug DESTINATION . COMPONENT symbols)
install(FILES $<TARGET_FILE:agent-host> $<TARGET_FILE:tesselNetProvider>
   $<TARGET_FILE:tesselUsabilityCheck> "${TESSEL_GLIB_DLL}"
   DESTINATION . COMPONENT testEquipment EXCLUDE_FROM_ALL)
# The conformance kit as the runner reads it beside itself: scenarios\, places, departures.
set(_kit ${PROJECT_SOURCE_DIR}/tests/conformance)
install(FILES ${_kit}/places ${_kit}/departures DESTINATION . COMPONENT testEquipment
   EXCLUDE_FROM_ALL)
install(DIRECTORY ${_kit}/scenarios/ DESTINATION scenarios COMPONENT testEquipment
   EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.scenario")

# --- GLib's source ------------------------------------------------------------------
# Beside the test equipment's ZIP, which holds GLib's object code, its
# corresponding source as the GLib build kept it.
set(_package_dir ${PROJECT_BINARY_DIR}/package)
add_custom_command(OUTPUT ${_package_dir}/${TESSEL_SOURCE_ZIP}
   COMMAND ${CMAKE_COMMAND} -E make_directory ${_package_dir}
   COMMAND Python3::Interpreter ${_zip_tool} --epoch ${TESSEL_SOURCE_DATE_EPOCH}
      create ${_package_dir}/${TESSEL_SOURCE_ZIP} ${_glib_source}
   DEPENDS ${_zip_tool} ${_glib_source}/build-glib-windows.sh
   COMMENT "Zipping GLib's source beside the test equipment"
   VERBATIM)
add_custom_target(tesselGlibSource ALL DEPENDS ${_package_dir}/${TESSEL_SOURCE_ZIP})

# --- package --------------------------------------------------------------------
# Three ZIPs in package/: the plug-in's, its symbols' beside it (unpacked into
# the same folder when a debugger needs them), and the test equipment's.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "${TESSEL_COMPANY}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${TESSEL_PACKAGE_BASE})
set(CPACK_PACKAGE_DIRECTORY ${_package_dir})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL plugin symbols testEquipment)
set(CPACK_ARCHIVE_PLUGIN_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-symbols)
set(CPACK_ARCHIVE_TESTEQUIPMENT_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-test-equipment)
# CPack's ZIPs carry the files' times and the order they were found in; each
# is rewritten in name order with the commit's time.
set(CPACK_TESSEL_PYTHON ${Python3_EXECUTABLE})
set(CPACK_TESSEL_ZIP_TOOL ${_zip_tool})
set(CPACK_TESSEL_EPOCH ${TESSEL_SOURCE_DATE_EPOCH})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/release/normaliseZips.cmake)
include(CPack)
