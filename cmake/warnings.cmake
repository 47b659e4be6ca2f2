# Warnings for all of the project's own code.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# GCC 12 reports false -Wrestrict overlaps inside std::string at -O2/-O3
# (GCC bug 105651); the warning says nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(VELL_WERROR)
  add_compile_options(-Werror)
endif()
