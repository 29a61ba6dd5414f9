# SPDX-License-Identifier: MIT
# Default visibility for the program's code.
set(CMAKE_CXX_VISIBILITY_PRESET default)
set(CMAKE_VISIBILITY_INLINES_HIDDEN OFF)
