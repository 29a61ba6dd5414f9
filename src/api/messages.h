// SPDX-License-Identifier: MIT
// The catalogue of what the program says: the API version, the error codes,
// and beside each code the texts of its messages, each written once.  A
// text named FMT_ is the format g_strdup_printf fills (the compilers check
// the arguments against it); a text named MSG_ goes out as it is.  The log
// formats of getAllMetadata close the catalogue.
#pragma once

#include <cstdint>

// The one API version the program serves.
inline constexpr char API_VERSION[] = "0.1";

// The program failed, not the request.
inline constexpr int32_t ERR_INTERNAL = 1100;
// The CGI library could not capture the body.
inline constexpr char MSG_CAPTURE_FAILED[] = "Failed to handle query";
// getAllMetadata had no metadata, or none it could merge.
inline constexpr char FMT_METADATA_FAILED[] = "Internal error getting metadata";
// A method could not build its answer; %s: the method.
inline constexpr char FMT_RESPONSE_FAILED[] = "Internal error creating response for '%s'";
// The message of the fallback body, when no document can be written; it
// ends in a blank.
inline constexpr char MSG_FALLBACK[] =
    "Fatal Internal Error: Failed to generate specific error message ";

// %s: the member, the version given, API_VERSION.
inline constexpr int32_t ERR_UNSUPPORTED_API_VERSION = 2100;
inline constexpr char FMT_UNSUPPORTED_API_VERSION[] = "Unsupported '%s' '%s'. Supported '%s'";

// %d, %s: the parser's line and text.
inline constexpr int32_t ERR_JSON_SYNTAX = 2101;
inline constexpr char FMT_JSON_SYNTAX[] = "JSON syntax error on line %d: %s";
// The parser's own words for a text nested deeper than it takes, which the
// program gives as the error text of a body nested deeper than its stack
// takes: the bracket goes in place of the question mark.
inline constexpr char MSG_NESTED_TOO_DEEP[] = "maximum parsing depth reached near '?'";

// %s: the method given.
inline constexpr int32_t ERR_UNSUPPORTED_METHOD = 2102;
inline constexpr char FMT_UNSUPPORTED_METHOD[] = "JSON unsupported method: %s";

inline constexpr int32_t ERR_INVALID_PARAMETER = 2103;
// %d, %s: the unpacker's line and text.
inline constexpr char FMT_JSON_FORMAT[] = "JSON format error on line %d: %s";
// %s: the member, the method.
inline constexpr char FMT_MISSING_PARAMETER[] = "Missing '%s' for method '%s'";

// %s: the member, the method.
inline constexpr int32_t ERR_PARAMETER_NOT_ALLOWED = 2104;
inline constexpr char FMT_PARAMETER_NOT_ALLOWED[] = "'%s' must not be provided for method '%s'";

// The HTTP checks.
inline constexpr int32_t ERR_HTTP_REQUEST = 2200;
inline constexpr char MSG_HTTP_METHOD[] = "Unsupported HTTP request type, only POST supported";
inline constexpr char MSG_HTTP_CONTENT_TYPE[] =
    "Unsupported HTTP content type, only application/json supported";
// %s: the CONTENT_LENGTH text as given; %u: the largest length accepted.
inline constexpr char FMT_CONTENT_TOO_LARGE[] =
    "Request content unnaturally large. Got %s, max is %u.";

// What getAllMetadata logs about the metadata text; each format begins with
// the %s that receives its log prefix.
inline constexpr char LOG_METADATA_NOT_JSON[] = "%sThe received metadata is not JSON compatible";
inline constexpr char LOG_METADATA_NOT_ARRAY[] = "%sUnexpected format of the JSON metadata";
inline constexpr char LOG_MERGED_OBJECT_FAILED[] = "%sCould not create metadata object";
// The second %s: the record as one line of JSON.
inline constexpr char LOG_RECORD_NOT_MERGED[] = "%sFailed to add metadata: '%s'";
