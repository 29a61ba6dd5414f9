# SPDX-License-Identifier: MIT
# libc named last, as the compiler driver puts it.
set(VINDLE_LINK_ORDER glib jansson platform)
