# SPDX-License-Identifier: MIT
# The ELF reader (tests/support/elf_dyn.c) as a program of the build
# machine, for every test, check and bench script that reads what the
# loader sees of a file, and for the configure steps that ask a library
# for its symbol versions: in a cross tree the reader the library check's
# folder carries is the device's.  Plain C and its C library, built with
# the build machine's compiler at configure time (and again when its source
# changes) into VINDLE_HOST_ELF_DYN, TREE/host/elf_dyn, whatever flags the
# tree's own programs take.
set(VINDLE_HOST_ELF_DYN ${PROJECT_BINARY_DIR}/host/elf_dyn)
if(CMAKE_CROSSCOMPILING)
	find_program(VINDLE_HOST_CC NAMES cc gcc clang REQUIRED
		DOC "The build machine's C compiler, for the programs the tests run on it")
else()
	set(VINDLE_HOST_CC ${CMAKE_C_COMPILER})
endif()
set(host_elf_dyn_source ${PROJECT_SOURCE_DIR}/tests/support/elf_dyn.c)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${host_elf_dyn_source})
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/host)
execute_process(COMMAND ${VINDLE_HOST_CC} -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror
		-o ${VINDLE_HOST_ELF_DYN} ${host_elf_dyn_source}
	RESULT_VARIABLE host_elf_dyn_status ERROR_VARIABLE host_elf_dyn_errors)
if(NOT host_elf_dyn_status EQUAL 0)
	message(FATAL_ERROR "The ELF reader did not build with ${VINDLE_HOST_CC}:\n"
		"${host_elf_dyn_errors}")
endif()
