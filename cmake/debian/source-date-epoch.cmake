# SPDX-License-Identifier: MIT
# Read by cpack before it builds the packages (CPACK_PROJECT_CONFIG_FILE,
# with VINDLE_CHANGELOG, the Debian changelog).  The DEB generator stamps
# every file and member with SOURCE_DATE_EPOCH; without one given, that is
# the time of the changelog's last entry, as Debian's own package builds
# take it.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR DEFINED ENV{SOURCE_DATE_EPOCH})
	return()
endif()
execute_process(COMMAND dpkg-parsechangelog -l "${VINDLE_CHANGELOG}" -S Timestamp
	RESULT_VARIABLE status OUTPUT_VARIABLE epoch ERROR_VARIABLE errors
	OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
	message(FATAL_ERROR "No time in ${VINDLE_CHANGELOG} (dpkg-parsechangelog): ${errors}")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
