# SPDX-License-Identifier: MIT
# The driver's order: libc last, the platform libraries before GLib and Jansson.
set(VINDLE_LINK_ORDER platform glib jansson)
