// SPDX-License-Identifier: MIT
// The longest answer the program sends.  Metadata within its bound can still
// make an answer hundreds of times its size (the indentation of each level
// grows with its depth), and the answer is held whole in memory before it is
// written; an answer past the bound is not made at all.
#pragma once

#include <cstddef>

#include <jansson.h>

// The bound, in bytes of serialised document, set when the program is
// configured (VINDLE_ANSWER_MAX_BYTES).
extern const size_t ANSWER_MAX_BYTES;

// True when the document serialised with flags takes at most
// ANSWER_MAX_BYTES.  Measured without holding the text; the count stops at
// the bound, so a huge answer costs no more than a permitted one.
bool answer_within_bound(const json_t *document, size_t flags);
