// SPDX-License-Identifier: MIT
// The catalogue of what the program says: the API version, the error codes,
// and one entry for each error the program answers with, its code and its
// message together, which the code that raises it names once.  An entry
// with a fixed message is an api_message; one whose message is formatted
// with g_strdup_printf is an api_format, whose conversions are checked
// against its arguments' types when the entry is made.  The log lines of
// getAllMetadata, each a log_format checked the same way, close the
// catalogue.
#pragma once

#include <cstdint>
#include <type_traits>

#include <glib.h>

// The one API version the program serves.
inline constexpr char API_VERSION[] = "0.1";

// The program failed, not the request.
inline constexpr int32_t ERR_INTERNAL = 1100;
inline constexpr int32_t ERR_UNSUPPORTED_API_VERSION = 2100;
inline constexpr int32_t ERR_JSON_SYNTAX = 2101;
inline constexpr int32_t ERR_UNSUPPORTED_METHOD = 2102;
inline constexpr int32_t ERR_INVALID_PARAMETER = 2103;
inline constexpr int32_t ERR_PARAMETER_NOT_ALLOWED = 2104;
// The HTTP checks.
inline constexpr int32_t ERR_HTTP_REQUEST = 2200;

// An error whose message goes out as it is.
struct api_message {
	int32_t code;
	const char *text;
};

// The conversion a printf format gives an argument of type T.
template <typename T> constexpr char conversion_of()
{
	if constexpr (std::is_same_v<T, int>)
		return 'd';
	else if constexpr (std::is_same_v<T, unsigned>)
		return 'u';
	else if constexpr (std::is_same_v<T, char>)
		return 'c';
	else if constexpr (std::is_same_v<T, const char *>)
		return 's';
	else
		static_assert(!sizeof(T), "no conversion for this type");
}

// Reached only while an entry is made from a format whose conversions are
// not its arguments': the entry is then no constant, and does not build.
void format_does_not_take_its_arguments();

// Holds an entry's format to the types Args of its arguments, in order.
template <typename... Args> consteval void check_conversions(const char *format)
{
	constexpr char conversions[] = {conversion_of<Args>()..., '\0'};
	const char *wanted = conversions;
	for (const char *c = format; *c != '\0'; c++) {
		if (*c != '%')
			continue;
		if (*++c == '%')
			continue;
		if (*c != *wanted++)
			format_does_not_take_its_arguments();
	}
	if (*wanted != '\0')
		format_does_not_take_its_arguments();
}

// An error whose message is formatted with g_strdup_printf from format and
// arguments of the types Args, in that order (format_error).
template <typename... Args> struct api_format {
	int32_t code;
	const char *format;

	consteval api_format(int32_t given_code, const char *given_format)
	    : code(given_code), format(given_format)
	{
		check_conversions<Args...>(given_format);
	}
};

// The message of error formatted from args, to be freed with g_free, with
// *code set to the error's code.
template <typename... Args>
char *format_error(const api_format<Args...> &error, int32_t *code,
    std::type_identity_t<Args>... args)
{
	*code = error.code;
	if constexpr (sizeof...(Args) == 0)
		return g_strdup_printf("%s", error.format);
	else
		return g_strdup_printf(error.format, args...);
}

// The CGI library could not capture the body.
inline constexpr api_message CAPTURE_FAILED{ERR_INTERNAL, "Failed to handle query"};
// getAllMetadata had no metadata, or none it could merge.
inline constexpr api_format<> METADATA_FAILED{ERR_INTERNAL, "Internal error getting metadata"};
// A method could not build its answer: the method.
inline constexpr api_format<const char *> RESPONSE_FAILED{ERR_INTERNAL,
    "Internal error creating response for '%s'"};
// The message of the fallback body, when no document can be written; it
// ends in a blank.  No error raises it: response.cpp joins the body with it.
inline constexpr char MSG_FALLBACK[] =
    "Fatal Internal Error: Failed to generate specific error message ";

// The member, the version given, API_VERSION.
inline constexpr api_format<const char *, const char *, const char *> UNSUPPORTED_API_VERSION{
    ERR_UNSUPPORTED_API_VERSION, "Unsupported '%s' '%s'. Supported '%s'"};

// The parser's line and text.
inline constexpr api_format<int, const char *> JSON_SYNTAX{ERR_JSON_SYNTAX,
    "JSON syntax error on line %d: %s"};
// The parser's own words for a text nested deeper than it takes, which the
// program gives as the parser's text for a body nested deeper than its
// stack takes: the bracket that went too deep stands between the two.
inline constexpr char NESTED_TOO_DEEP_BEFORE[] = "maximum parsing depth reached near '";
inline constexpr char NESTED_TOO_DEEP_AFTER[] = "'";

// The method given.
inline constexpr api_format<const char *> UNSUPPORTED_METHOD{ERR_UNSUPPORTED_METHOD,
    "JSON unsupported method: %s"};

// The unpacker's line and text.
inline constexpr api_format<int, const char *> JSON_FORMAT{ERR_INVALID_PARAMETER,
    "JSON format error on line %d: %s"};
// The member, the method.
inline constexpr api_format<const char *, const char *> MISSING_PARAMETER{ERR_INVALID_PARAMETER,
    "Missing '%s' for method '%s'"};

// The member, the method.
inline constexpr api_format<const char *, const char *> PARAMETER_NOT_ALLOWED{
    ERR_PARAMETER_NOT_ALLOWED, "'%s' must not be provided for method '%s'"};

inline constexpr api_message HTTP_METHOD{ERR_HTTP_REQUEST,
    "Unsupported HTTP request type, only POST supported"};
inline constexpr api_message HTTP_CONTENT_TYPE{ERR_HTTP_REQUEST,
    "Unsupported HTTP content type, only application/json supported"};
// The CONTENT_LENGTH text as given, the largest length accepted.
inline constexpr api_format<const char *, unsigned> CONTENT_TOO_LARGE{ERR_HTTP_REQUEST,
    "Request content unnaturally large. Got %s, max is %u."};

// A log line: one message at its level, which the log turns into its
// priority, formatted from format and arguments of the types Args, in that
// order, as an error's message is (log_line).
template <typename... Args> struct log_format {
	int level; // a GLogLevelFlags, which holds no user level as a value
	const char *format;

	consteval log_format(int given_level, const char *given_format)
	    : level(given_level), format(given_format)
	{
		check_conversions<Args...>(given_format);
	}
};

// Logs line formatted from args.
template <typename... Args>
void log_line(const log_format<Args...> &line, std::type_identity_t<Args>... args)
{
	if constexpr (sizeof...(Args) == 0)
		g_log(nullptr, static_cast<GLogLevelFlags>(line.level), "%s", line.format);
	else
		g_log(nullptr, static_cast<GLogLevelFlags>(line.level), line.format, args...);
}

// What getAllMetadata logs about the metadata text.  What is wrong with the
// text is said at the first of GLib's user levels, which the log takes as a
// notice; what went wrong in the program, as a warning.
inline constexpr int LOG_LEVEL_METADATA = 1 << G_LOG_LEVEL_USER_SHIFT;
inline constexpr log_format<> LOG_METADATA_NOT_JSON{LOG_LEVEL_METADATA,
    "The received metadata is not JSON compatible"};
inline constexpr log_format<> LOG_METADATA_NOT_ARRAY{LOG_LEVEL_METADATA,
    "Unexpected format of the JSON metadata"};
inline constexpr log_format<> LOG_MERGED_OBJECT_FAILED{G_LOG_LEVEL_WARNING,
    "Could not create metadata object"};
// The record as one line of JSON.
inline constexpr log_format<const char *> LOG_RECORD_NOT_MERGED{G_LOG_LEVEL_WARNING,
    "Failed to add metadata: '%s'"};
