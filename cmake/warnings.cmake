# SPDX-License-Identifier: MIT
# Warnings for every target of the project; errors with VINDLE_WERROR (CI).
add_compile_options(-Wall -Wextra -Wpedantic)
if(VINDLE_WERROR)
	add_compile_options(-Werror)
endif()
