# SPDX-License-Identifier: MIT
# The end-to-end cases of a program built against the device's own platform
# libraries (VINDLE_BUILD_PLATFORM=OFF): every case folder but those marked
# stand-in, whose answer rests on a choice of our stand-ins (the metadata
# file they read, the bound they set).  A case that also logs to the system
# log is run once, its log on standard error.
set(case_environment VINDLE_METADATA_MAX_BYTES=${VINDLE_METADATA_MAX_BYTES})
file(GLOB case_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS
	${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases/*)
foreach(case_dir IN LISTS case_dirs)
	if(EXISTS ${case_dir}/stand-in)
		continue()
	endif()
	get_filename_component(case_name ${case_dir} NAME)
	add_test(NAME e2e.${case_name}
		COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_case.sh ${case_dir}
			${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vindle2.cgi>)
	set_tests_properties(e2e.${case_name} PROPERTIES LABELS e2e TIMEOUT 60
		ENVIRONMENT "${case_environment}")
endforeach()
