# Warnings are errors on every compiler we build with (the resource compiler
# takes no warning options).
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Werror>")
