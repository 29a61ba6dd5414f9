// SPDX-License-Identifier: MIT
#include "methods/methods.h"

#include "json/owners.h"
#include "json/response.h"

json_t *get_supported_versions(const request_ctx *ctx, char **message, int32_t *code)
{
	json_ptr response{json_pack("{ s:s, s:{ s:[ s ] } }", "method", "getSupportedVersions",
	    "data", "apiVersions", API_VERSION)};

	if (!response || !add_context(response.get(), ctx->context)) {
		*message = format_error(RESPONSE_FAILED, code, "getSupportedVersions");
		return nullptr;
	}
	return response.release();
}
