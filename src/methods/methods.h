// SPDX-License-Identifier: MIT
// The method handlers; each follows method_handler.
#pragma once

#include "main/request.h"

json_t *get_supported_versions(const request_ctx *ctx, char **message, int32_t *code);
json_t *get_all_metadata(const request_ctx *ctx, char **message, int32_t *code);
