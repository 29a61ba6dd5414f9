# SPDX-License-Identifier: MIT
# Lazy binding: functions bound on their first call.
set(VINDLE_BIND_NOW OFF)
