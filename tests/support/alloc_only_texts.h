// SPDX-License-Identifier: MIT
// The texts that only a failed allocation reaches, as the program writes
// them.  No case folder's request can call for them, so they are pinned
// here, once, for every test that must know them; every other text comes
// from the case folders (case_texts.h).
#pragma once

// A method that cannot build its answer.
inline constexpr char VERSIONS_RESPONSE_FAILED[] =
    "Internal error creating response for 'getSupportedVersions'";
inline constexpr char METADATA_RESPONSE_FAILED[] =
    "Internal error creating response for 'getAllMetadata'";
// The envelope check, its unpacker out of memory.
inline constexpr char ENVELOPE_OUT_OF_MEMORY[] = "JSON format error on line 1: Out of memory";
// The log line of a merged object that cannot be made.
inline constexpr char MERGED_OBJECT_FAILED_LOG[] = "Could not create metadata object";
