# SPDX-License-Identifier: MIT
# One test per case folder: adding a case means adding a folder.  A case's
# start script may make files of the largest metadata size this build reads.
# case_dirs lists the folders; vindle_case_test(CASE_DIR) adds the test
# e2e.<case>, run_case.sh on the built program.
set(case_environment VINDLE_METADATA_MAX_BYTES=${VINDLE_METADATA_MAX_BYTES})
file(GLOB case_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS
	${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases/*)
function(vindle_case_test case_dir)
	get_filename_component(case_name ${case_dir} NAME)
	add_test(NAME e2e.${case_name}
		COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_case.sh ${case_dir}
			${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:vindle2.cgi>)
	set_tests_properties(e2e.${case_name} PROPERTIES LABELS e2e TIMEOUT 60
		ENVIRONMENT "${case_environment}")
endfunction()
