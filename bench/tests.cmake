# SPDX-License-Identifier: MIT
# The product's checks of the bench (scripts/bench, docs/performance.md):
# the shipped build's link as measured, the floors built as the program is,
# and the code ablations still applying.  Included from the product's
# CMakeLists.txt with the tests; the bench's own programs are a project of
# their own (bench/CMakeLists.txt).

# The link choices of the shipped build: what the bench measures against.
add_test(NAME bench.shipped_link
	COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/shipped_link.sh ${VINDLE_HOST_ELF_DYN}
		$<TARGET_FILE:vindle2.cgi>)
set_tests_properties(bench.shipped_link PROPERTIES
	LABELS "shape;bench" TIMEOUT 30 SKIP_RETURN_CODE 77)

# The bench's tree, configured against this one in a scratch folder of its
# own: its floors are compiled and linked as this tree's program.  The bench
# measures against the stand-ins, which a tree of the program alone lacks.
if(VINDLE_BUILD_PLATFORM)
	add_test(NAME bench.floor_link
		COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/floor_link.sh ${CMAKE_COMMAND} ${VINDLE_HOST_ELF_DYN}
			${PROJECT_BINARY_DIR} $<TARGET_FILE:vindle2.cgi>
			${CMAKE_CURRENT_BINARY_DIR}/bench-floor-link)
	set_tests_properties(bench.floor_link PROPERTIES
		LABELS "shape;bench" TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# Every code ablation must still apply to the source as it is, or
# scripts/bench stops at it: one test per patch, named after it.
find_package(Git QUIET)
file(GLOB ablations CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ablations/*.patch)
foreach(patch IN LISTS ablations)
	get_filename_component(name ${patch} NAME_WE)
	add_test(NAME bench.ablation.${name}
		COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ablations/check.sh "${GIT_EXECUTABLE}"
			${PROJECT_SOURCE_DIR} ${patch})
	set_tests_properties(bench.ablation.${name} PROPERTIES
		LABELS bench TIMEOUT 30 SKIP_RETURN_CODE 77)
endforeach()
