# SPDX-License-Identifier: MIT
# Platform libraries named before GLib and Jansson.
set(VINDLE_LINK_ORDER libc platform glib jansson)
