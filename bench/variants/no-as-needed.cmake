# SPDX-License-Identifier: MIT
# Without --as-needed: libstdc++, libm, libgcc_s loaded.
set(VINDLE_PROGRAM_LINK_OPTIONS -Wl,--no-as-needed)
