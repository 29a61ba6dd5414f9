# SPDX-License-Identifier: MIT
# Without the linker's -O1.
set(VINDLE_LINK_OPTIONS "")
