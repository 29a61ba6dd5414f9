# SPDX-License-Identifier: MIT
# Writes the symbols and the shlibs file of the platform libraries' package
# from the one list of the platform interface.  The symbols file: for each
# SONAME, the package and the development package that dpkg-shlibdeps
# names, then each function with the version of the stand-ins it came in;
# both sorted, as dpkg-gensymbols writes them.  The shlibs file: for each
# SONAME, its library name and version and the package at the version of
# its newest function, for tools that read no symbols file.
#
# usage: cmake -DLIST=platform/interface.txt -DOUTPUT=FILE -DSHLIBS=FILE
#            -DPACKAGE=NAME -DDEV_PACKAGE=NAME -P symbols.cmake
foreach(name LIST OUTPUT SHLIBS PACKAGE DEV_PACKAGE)
	if(NOT DEFINED ${name})
		message(FATAL_ERROR "symbols.cmake wants -D${name}=...")
	endif()
endforeach()

file(STRINGS "${LIST}" lines)
set(sonames "")
foreach(line IN LISTS lines)
	string(REGEX REPLACE "#.*" "" line "${line}")
	string(STRIP "${line}" line)
	if(line STREQUAL "")
		continue()
	endif()
	if(NOT line MATCHES "^([^ \t]+)[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+([0-9][^ \t]*)$")
		message(FATAL_ERROR "${LIST}: not SONAME FUNCTION SINCE: '${line}'")
	endif()
	set(soname ${CMAKE_MATCH_1})
	string(MAKE_C_IDENTIFIER "${soname}" key)
	list(APPEND sonames ${soname})
	list(APPEND functions_${key} " ${CMAKE_MATCH_2}@Base ${CMAKE_MATCH_3}")
	if(NOT DEFINED newest_${key} OR CMAKE_MATCH_3 VERSION_GREATER newest_${key})
		set(newest_${key} ${CMAKE_MATCH_3})
	endif()
endforeach()
list(REMOVE_DUPLICATES sonames)
list(SORT sonames)

set(text "")
set(shlibs "")
foreach(soname IN LISTS sonames)
	string(MAKE_C_IDENTIFIER "${soname}" key)
	if(NOT soname MATCHES "^(.+)\\.so\\.([0-9][^ \t]*)$")
		message(FATAL_ERROR "${LIST}: not NAME.so.VERSION: '${soname}'")
	endif()
	string(APPEND shlibs "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${PACKAGE} (>= ${newest_${key}})\n")
	list(SORT functions_${key})
	string(APPEND text "${soname} ${PACKAGE} #MINVER#\n"
		"* Build-Depends-Package: ${DEV_PACKAGE}\n")
	foreach(entry IN LISTS functions_${key})
		string(APPEND text "${entry}\n")
	endforeach()
endforeach()
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
file(WRITE "${SHLIBS}.new" "${shlibs}")
file(RENAME "${SHLIBS}.new" "${SHLIBS}")
