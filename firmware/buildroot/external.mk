# SPDX-License-Identifier: MIT
include $(sort $(wildcard $(BR2_EXTERNAL_VINDLE2_PATH)/package/*/*.mk))
