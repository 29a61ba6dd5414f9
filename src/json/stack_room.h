// SPDX-License-Identifier: MIT
// The stack a request needs.  Jansson's parser and serialiser recurse once
// for each level of nesting, so a deep text takes more stack than some
// processes are given (a soft RLIMIT_STACK of 64 KiB is not unheard of).
// At start the program raises its soft limit to what the deepest text it
// takes needs, where the hard limit allows; where it does not, a text the
// stack left cannot take is refused before it is parsed, as one nested
// deeper than the parser allows is.  The figures are measured
// (docs/design.md).
#pragma once

#include <jansson.h>

// Raises the soft stack limit to what the deepest request needs, or as far
// as the hard limit allows.  The main thread's stack grows on demand up to
// the limit in force when it grows, so the raise holds for this process.
void raise_stack_limit();

// True when the stack left can parse body; otherwise false with error set
// as the parser sets it for a text nested too deep.
bool stack_takes_body(const char *body, json_error_t *error);

// True when the stack left can parse the metadata text and write the
// answer it makes.
bool stack_takes_metadata(const char *text);
