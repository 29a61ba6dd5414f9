# The hardening that distributions and embedded build systems apply by
# default, for every target of the project.  The bench turns one flag off at
# a time to measure what it costs (VINDLE_BIND_NOW=OFF: lazy binding).
option(VINDLE_BIND_NOW "Bind every symbol at start-up, so the GOT can be read-only" ON)

add_compile_options(-fstack-protector-strong)
# _FORTIFY_SOURCE needs optimisation: a Debug build (asan, fuzz) goes without.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro)
if(VINDLE_BIND_NOW)
	add_link_options(LINKER:-z,now)
endif()
