# Warnings for all of the project's own code.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(VELL_WERROR)
  add_compile_options(-Werror)
endif()
