# SPDX-License-Identifier: MIT
# Writes the symbols file of the platform libraries' package from the one
# list of the platform interface: for each SONAME, the package and the
# development package that dpkg-shlibdeps names, then each function with
# the version of the stand-ins it came in; both sorted, as dpkg-gensymbols
# writes them.
#
# usage: cmake -DLIST=platform/interface.txt -DOUTPUT=FILE -DPACKAGE=NAME
#            -DDEV_PACKAGE=NAME -P symbols.cmake
foreach(name LIST OUTPUT PACKAGE DEV_PACKAGE)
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
endforeach()
list(REMOVE_DUPLICATES sonames)
list(SORT sonames)

set(text "")
foreach(soname IN LISTS sonames)
	string(MAKE_C_IDENTIFIER "${soname}" key)
	list(SORT functions_${key})
	string(APPEND text "${soname} ${PACKAGE} #MINVER#\n"
		"* Build-Depends-Package: ${DEV_PACKAGE}\n")
	foreach(entry IN LISTS functions_${key})
		string(APPEND text "${entry}\n")
	endforeach()
endforeach()
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
