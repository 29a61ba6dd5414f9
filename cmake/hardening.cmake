# SPDX-License-Identifier: MIT
# The hardening that distributions and embedded build systems apply by
# default, for every target of the project: stack protector, checked libc
# calls, full RELRO, immediate binding and a position-independent program.
# tests/packaging/elf_shape.sh checks each of them in the built binaries.
# Immediate binding is one of the shipped choices of cmake/shipped.cmake
# (VINDLE_BIND_NOW), which the bench turns off to measure what it costs.
#
# A build system that hardens hands its choice in through its flags or its
# compiler wrapper; that choice is kept: no flag of ours is added on top of
# one of its own, and VINDLE_HARDENING=OFF adds none at all.
option(VINDLE_HARDENING "Add the hardening flags the build system's flags leave out" ON)

include(CheckCSourceCompiles)
include(CheckCXXSourceCompiles)
# C++ only where the program is built: the stand-ins alone are C.
get_property(vindle_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
list(FILTER vindle_languages INCLUDE REGEX "^(C|CXX)$")

# vindle_compiler_defines(LANG MACROS RESULT): RESULT is true when the
# compiler, with the build's flags for LANG and optimisation on, predefines
# one of MACROS: a build system's -D or -f flag, its compiler wrapper, or a
# compiler that hardens by default.
function(vindle_compiler_defines lang macros result)
	set(test "")
	foreach(macro IN LISTS macros)
		string(APPEND test "#ifdef ${macro}\n#error ${macro} is set\n#endif\n")
	endforeach()
	string(APPEND test "int main(void) { return 0; }\n")
	set(CMAKE_REQUIRED_FLAGS -O2)
	set(CMAKE_REQUIRED_QUIET ON)
	if(lang STREQUAL C)
		check_c_source_compiles("${test}" ${result}_NONE)
	else()
		check_cxx_source_compiles("${test}" ${result}_NONE)
	endif()
	if(${result}_NONE)
		set(${result} OFF PARENT_SCOPE)
	else()
		set(${result} ON PARENT_SCOPE)
	endif()
endfunction()

# _FORTIFY_SOURCE needs optimisation (glibc warns without it, and warnings
# are errors), and AddressSanitizer does not look inside the checked libc
# calls it would put in: a Debug build, and every sanitizer build, goes
# without.  The asan and fuzz presets are both.
set(vindle_sanitized OFF)
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=[^ ]*(address|fuzzer)")
	set(vindle_sanitized ON)
endif()

if(VINDLE_HARDENING)
	foreach(lang IN LISTS vindle_languages)
		# A -fno-stack-protector says no without a macro to show it.
		if(NOT CMAKE_${lang}_FLAGS MATCHES "-f(no-)?stack-protector")
			vindle_compiler_defines(${lang} "__SSP__;__SSP_STRONG__;__SSP_ALL__;__SSP_EXPLICIT__"
				VINDLE_${lang}_HAS_STACK_PROTECTOR)
			if(NOT VINDLE_${lang}_HAS_STACK_PROTECTOR)
				add_compile_options($<$<COMPILE_LANGUAGE:${lang}>:-fstack-protector-strong>)
			endif()
		endif()
		# -U_FORTIFY_SOURCE says no the same way.
		if(NOT vindle_sanitized AND NOT CMAKE_${lang}_FLAGS MATCHES "-[DU] *_FORTIFY_SOURCE")
			vindle_compiler_defines(${lang} _FORTIFY_SOURCE VINDLE_${lang}_HAS_FORTIFY)
			if(NOT VINDLE_${lang}_HAS_FORTIFY)
				add_compile_definitions(
					$<$<AND:$<COMPILE_LANGUAGE:${lang}>,$<NOT:$<CONFIG:Debug>>>:_FORTIFY_SOURCE=2>)
			endif()
		endif()
	endforeach()

	add_link_options(LINKER:-z,relro)
	if(VINDLE_BIND_NOW)
		add_link_options(LINKER:-z,now)
	endif()
endif()

# CMAKE_POSITION_INDEPENDENT_CODE compiles the program with -fPIE; only a
# linker known to take -pie links it so.  A compiler that makes a PIE by
# default would hide a missing check, so the check is not left to it.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES ${vindle_languages})
if(NOT CMAKE_C_LINK_PIE_SUPPORTED OR (CXX IN_LIST vindle_languages AND NOT CMAKE_CXX_LINK_PIE_SUPPORTED))
	message(FATAL_ERROR "The linker cannot make a position-independent program:\n${pie_output}")
endif()
