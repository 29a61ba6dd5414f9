# SPDX-License-Identifier: MIT
# The hardening that distributions and embedded build systems apply by
# default, for every target of the project: stack protector, checked libc
# calls, full RELRO, immediate binding and a position-independent program.
# tests/device/elf_shape.sh checks each of them in the built binaries.  The
# bench turns one flag off at a time to measure what it costs
# (VINDLE_BIND_NOW=OFF: lazy binding).
option(VINDLE_BIND_NOW "Bind every symbol at start-up, so the GOT can be read-only" ON)

add_compile_options(-fstack-protector-strong)

# _FORTIFY_SOURCE needs optimisation (glibc warns without it, and warnings
# are errors), and AddressSanitizer does not look inside the checked libc
# calls it would put in: a Debug build, and every sanitizer build, goes
# without.  The asan and fuzz presets are both.
set(vindle_sanitized OFF)
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=[^ ]*(address|fuzzer)")
	set(vindle_sanitized ON)
endif()
if(NOT vindle_sanitized)
	add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

add_link_options(LINKER:-z,relro)
if(VINDLE_BIND_NOW)
	add_link_options(LINKER:-z,now)
endif()

# CMAKE_POSITION_INDEPENDENT_CODE compiles the program with -fPIE; only a
# linker known to take -pie links it so.  A compiler that makes a PIE by
# default would hide a missing check, so the check is not left to it.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
	message(FATAL_ERROR "The linker cannot make a position-independent program:\n${pie_output}")
endif()
