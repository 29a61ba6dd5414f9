// SPDX-License-Identifier: MIT
#include "json/stack_room.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/resource.h>

// A C library without the auxiliary vector's header (uClibc-ng before
// 1.0.43) finds the stack's top from the environment's texts instead, and
// the page size from sysconf.
#if __has_include(<sys/auxv.h>)
#include <sys/auxv.h>
#define VINDLE_HAVE_AUXV 1
#else
#include <climits>

#include <unistd.h>
extern char **environ;
#endif

#include "catalogue/fixed_text.h"
#include "catalogue/messages.h"
#include "json/nesting_depth.h"

namespace {

// The deepest nesting Jansson's parser takes.
constexpr size_t PARSER_MAX_DEPTH = 2048;
// Stack per level of nesting, measured with some margin: a body is parsed
// and released (about 80 bytes a level on x86-64), metadata also merged and
// written out as the answer (about 300 bytes a level).
constexpr size_t STACK_PER_BODY_LEVEL = 128;
constexpr size_t STACK_PER_METADATA_LEVEL = 512;
// What the rest of a request takes below the point where it is judged:
// formatting the messages, the log, writing the answer.
constexpr size_t STACK_RESERVE = 16 * 1024;
// The limit raised to: some three times what the deepest metadata with its
// answer needs (619 KiB, docs/design.md).
constexpr rlim_t STACK_WANTED = 2 * 1024 * 1024;
// Assumed in use already where the top of the stack is not known.
constexpr size_t STACK_USED_UNKNOWN = 32 * 1024;

// The top of the stack above its highest text, which ends at end: the
// page boundary past the pointer that follows it.
uintptr_t top_above(uintptr_t end, uintptr_t page)
{
	return (end + sizeof(void *) + page) & ~(page - 1);
}

#ifdef VINDLE_HAVE_AUXV
// The page the top is rounded up to where the auxiliary vector names none:
// the largest AArch64 uses, so that the top is never placed below its true
// place.
constexpr uintptr_t PAGE_SIZE_UNKNOWN = 64 * 1024;

// The top of the stack, whose frame address is here: it lies just above
// the program's file name, the first text the kernel puts there.
uintptr_t stack_top(uintptr_t here)
{
	const auto name = getauxval(AT_EXECFN);
	if (name <= here)
		return here + STACK_USED_UNKNOWN;
	const uintptr_t given = getauxval(AT_PAGESZ);
	const uintptr_t page = given != 0 ? given : PAGE_SIZE_UNKNOWN;
	return top_above(name + strlen(reinterpret_cast<const char *>(name)), page);
}
#else
// Without the auxiliary vector: above the environment's texts the kernel
// puts only the program's file name, at most PATH_MAX bytes, so the top is
// placed that far above the end of the highest text, never below its true
// place.  Texts set at run time lie on the heap, below here.
uintptr_t stack_top(uintptr_t here)
{
	uintptr_t end = 0;
	for (char **variable = environ; variable && *variable; variable++) {
		const auto text = reinterpret_cast<uintptr_t>(*variable);
		if (text > here)
			end = std::max(end, text + strlen(*variable) + 1);
	}
	if (end == 0)
		return here + STACK_USED_UNKNOWN;
	const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
	return top_above(end + PATH_MAX, page);
}
#endif

// The parser's words for a text nested too deep at the bracket, joined at
// compile time.
template <char BRACKET> constexpr auto nested_too_deep()
{
	constexpr char bracket[] = {BRACKET, '\0'};
	return join(text_of(NESTED_TOO_DEEP_BEFORE), text_of(bracket),
	    text_of(NESTED_TOO_DEEP_AFTER));
}
constexpr auto TOO_DEEP_ARRAY = nested_too_deep<'['>();
constexpr auto TOO_DEEP_OBJECT = nested_too_deep<'{'>();
static_assert(sizeof TOO_DEEP_ARRAY.chars < JSON_ERROR_TEXT_LENGTH);

// The bytes of stack below the caller's frame that the soft limit leaves.
size_t stack_left()
{
	rlimit limit{};
	if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
		return SIZE_MAX;
	const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
	const size_t used = stack_top(here) - here;
	return limit.rlim_cur > used ? static_cast<size_t>(limit.rlim_cur) - used : 0;
}

// The deepest nesting the stack left takes at per_level bytes a level.
size_t depth_room(size_t per_level)
{
	const size_t left = stack_left();
	return left > STACK_RESERVE ? (left - STACK_RESERVE) / per_level : 0;
}

} // namespace

void raise_stack_limit()
{
	rlimit limit{};
	if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
	    limit.rlim_cur >= STACK_WANTED)
		return;
	limit.rlim_cur =
	    limit.rlim_max == RLIM_INFINITY ? STACK_WANTED : std::min(STACK_WANTED, limit.rlim_max);
	(void)setrlimit(RLIMIT_STACK, &limit);
}

bool stack_takes_body(const char *body, json_error_t *error)
{
	const size_t room = depth_room(STACK_PER_BODY_LEVEL);
	if (room >= PARSER_MAX_DEPTH)
		return true;
	const nesting_scan scan = scan_nesting(body, room);
	if (scan.within)
		return true;
	const auto &words = scan.bracket == '{' ? TOO_DEEP_OBJECT : TOO_DEEP_ARRAY;
	*error = json_error_t{};
	error->line = scan.line;
	error->column = -1;
	error->position = -1;
	// Of a size known here, so the copy is made in place, with no call.
	memcpy(error->text, words.chars, sizeof words.chars);
	error->text[sizeof words.chars] = '\0';
	return false;
}

bool stack_takes_metadata(const char *text)
{
	const size_t room = depth_room(STACK_PER_METADATA_LEVEL);
	return room >= PARSER_MAX_DEPTH || scan_nesting(text, room).within;
}
