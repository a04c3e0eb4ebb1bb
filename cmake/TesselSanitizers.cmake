# TESSEL_SANITIZE=ON builds everything with AddressSanitizer (leak checking
# included) and UndefinedBehaviorSanitizer; any report fails the run.
option(TESSEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TESSEL_SANITIZE)
   add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
   add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# TESSEL_FUZZ=ON (clang only) instruments everything for libFuzzer's coverage
# and builds the fuzz targets, with AddressSanitizer and
# UndefinedBehaviorSanitizer; scripts/fuzz.sh builds and runs it.
option(TESSEL_FUZZ "Build the libFuzzer targets (clang) with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TESSEL_FUZZ)
   if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "TESSEL_FUZZ needs clang (CC=clang CXX=clang++)")
   endif()
   add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                       -fno-omit-frame-pointer)
   add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# TESSEL_TSAN=ON builds everything with ThreadSanitizer; scripts/tsan.sh runs
# the prompt tests under it.
option(TESSEL_TSAN "Build with ThreadSanitizer" OFF)
if(TESSEL_TSAN)
   add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
   add_link_options(-fsanitize=thread)
endif()
