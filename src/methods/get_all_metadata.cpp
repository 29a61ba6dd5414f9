// SPDX-License-Identifier: MIT
#include "methods/methods.h"

#include <glib.h>
#include <vindle.h>

#include "json/json_guard.h"
#include "json/owners.h"
#include "json/response.h"
#include "json/stack_room.h"

namespace {

// The merge log line shows the record as one line of JSON; a record that is
// not a container is written all the same, so the line says what was wrong.
void log_merge_failure(const json_t *record)
{
	const gchar_ptr text{json_guarded(json_dumps, record, JSON_ENCODE_ANY)};

	log_line(LOG_RECORD_NOT_MERGED, text ? text.get() : "");
}

// Gathers the members of every record into merged, later records winning;
// false when a record is not an object or cannot be merged.
bool merge_records(json_t *merged, const json_t *records)
{
	for (size_t i = 0; i < json_array_size(records); i++) {
		json_t *record = json_array_get(records, i);

		if (json_object_update(merged, record) != 0) {
			log_merge_failure(record);
			return false;
		}
	}
	return true;
}

// The metadata records merged into one object, or nullptr after logging why.
json_t *load_metadata(const char *text)
{
	json_ptr records{json_guarded(json_loads, text, 0, nullptr)};

	if (!records) {
		log_line(LOG_METADATA_NOT_JSON);
		return nullptr;
	}
	if (!json_is_array(records.get())) {
		log_line(LOG_METADATA_NOT_ARRAY);
		return nullptr;
	}
	json_ptr merged{json_object()};
	if (!merged) {
		log_line(LOG_MERGED_OBJECT_FAILED);
		return nullptr;
	}
	if (!merge_records(merged.get(), records.get()))
		return nullptr;
	return merged.release();
}

} // namespace

json_t *get_all_metadata(const request_ctx *ctx, char **message, int32_t *code)
{
	gchar_ptr text{vindle_get_metadata()};
	// Metadata nested deeper than the stack takes is refused unparsed.
	json_ptr merged{
	    text && stack_takes_metadata(text.get()) ? load_metadata(text.get()) : nullptr};

	if (!merged) {
		*message = format_error(METADATA_FAILED, code);
		return nullptr;
	}
	json_ptr response{json_pack("{ s:s, s:s, s:O }", "apiVersion", API_VERSION, "method",
	    "getAllMetadata", "data", merged.get())};
	if (!response || !add_context(response.get(), ctx->context)) {
		*message = format_error(RESPONSE_FAILED, code, "getAllMetadata");
		return nullptr;
	}
	return response.release();
}
