# TESSEL_SANITIZE=ON builds everything with AddressSanitizer (leak checking
# included) and UndefinedBehaviorSanitizer; any report fails the run.
option(TESSEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TESSEL_SANITIZE)
   add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
   add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
