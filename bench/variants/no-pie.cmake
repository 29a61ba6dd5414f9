# SPDX-License-Identifier: MIT
# -no-pie: a fixed-address executable.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
