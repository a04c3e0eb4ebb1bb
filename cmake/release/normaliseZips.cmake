# Run by CPack after it wrote the ZIPs (CPACK_POST_BUILD_SCRIPTS): each one
# rewritten in name order with the commit's time, so a build of a commit gives
# the same bytes wherever and whenever it runs.
foreach(zip ${CPACK_PACKAGE_FILES})
   execute_process(COMMAND ${CPACK_TESSEL_PYTHON} ${CPACK_TESSEL_ZIP_TOOL}
      --epoch ${CPACK_TESSEL_EPOCH} normalise ${zip}
      RESULT_VARIABLE failed)
   if(failed)
      message(FATAL_ERROR "could not rewrite ${zip}")
   endif()
endforeach()
