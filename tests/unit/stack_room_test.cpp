// SPDX-License-Identifier: MIT
// The stack room where the auxiliary vector does not say what it usually
// says.  Some kernels give no page size or no program file name; the tests
// link with --wrap=getauxval, which reaches the program's own calls, and
// hide one entry at a time.  The deepest body taken at a small soft limit,
// found by bisection on stack_takes_body in a child, is compared with the
// one taken with nothing hidden.
#include <cstring>
#include <string>

#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "json/stack_room.h"

// The entry the wrapper hides: 0 hides none.
static unsigned long hidden_entry;

extern "C" unsigned long __real_getauxval(unsigned long type);
extern "C" unsigned long __wrap_getauxval(unsigned long type)
{
	return hidden_entry != 0 && type == hidden_entry ? 0 : __real_getauxval(type);
}

namespace {

// Small enough that the room is less than the parser's own depth (2048
// levels), so that the bisection finds an edge.
constexpr rlim_t SOFT_LIMIT = 128 * 1024;
constexpr int NO_ANSWER = -1;

// Under qemu-user the guest's stack does not follow RLIMIT_STACK, so a small
// soft limit leaves no edge to find there: these tests run natively, and
// the image suite holds the stack room on booted AArch64 kernels.
#ifdef VINDLE_STACK_LIMIT_EMULATED
constexpr bool STACK_LIMIT_KEPT = false;
#else
constexpr bool STACK_LIMIT_KEPT = true;
#endif
constexpr char NOT_KEPT[] = "qemu-user's guest stack does not follow RLIMIT_STACK";

bool takes(int depth)
{
	const std::string body = std::string(depth, '[') + std::string(depth, ']');
	json_error_t error;
	return stack_takes_body(body.c_str(), &error);
}

// The deepest body stack_takes_body takes at SOFT_LIMIT with the entry
// hidden: 0 when it takes none, NO_ANSWER when the child did not end on
// its own (the signal is put in *signal).
int deepest_taken(unsigned long hidden, int *signal)
{
	int ends[2];
	if (pipe(ends) != 0)
		return NO_ANSWER;
	const pid_t child = fork();
	if (child == 0) {
		close(ends[0]);
		hidden_entry = hidden;
		rlimit limit{};
		getrlimit(RLIMIT_STACK, &limit);
		limit.rlim_cur = SOFT_LIMIT;
		if (setrlimit(RLIMIT_STACK, &limit) != 0)
			_exit(1);
		int low = 0;
		int high = 2049;
		while (high - low > 1) {
			const int middle = (low + high) / 2;
			(takes(middle) ? low : high) = middle;
		}
		_exit(write(ends[1], &low, sizeof low) == sizeof low ? 0 : 1);
	}
	close(ends[1]);
	int deepest = NO_ANSWER;
	if (read(ends[0], &deepest, sizeof deepest) != sizeof deepest)
		deepest = NO_ANSWER;
	close(ends[0]);
	int status = 0;
	waitpid(child, &status, 0);
	*signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? deepest : NO_ANSWER;
}

// Without a page size the top is rounded up to the largest page AArch64
// uses: placed at or above its true place, never below, so the room is at
// most the one with the page size known, and a shallow body is still taken.
TEST(StackRoom, WithoutAPageSizeTheRoomIsNeverLargerAndStillTakesAShallowBody)
{
	if (!STACK_LIMIT_KEPT)
		GTEST_SKIP() << NOT_KEPT;
	int signal = 0;
	const int known = deepest_taken(0, &signal);
	ASSERT_GT(known, 100) << "a small body refused at " << SOFT_LIMIT << " bytes";
	ASSERT_LT(known, 2048) << "the limit leaves no edge to find";
	const int unknown = deepest_taken(AT_PAGESZ, &signal);
	EXPECT_EQ(signal, 0) << strsignal(signal);
	EXPECT_GT(unknown, 100) << "a small body refused without a page size";
	EXPECT_LE(unknown, known) << "the top was placed below its true place";
	// One page of 64 KiB at 128 bytes a level is all the rounding may cost.
	EXPECT_GE(unknown, known - 512);
}

// Without the program's file name the top is not known: a fixed amount of
// stack is taken as in use, and the body is judged as usual, never a crash.
TEST(StackRoom, WithoutTheProgramsFileNameTheRoomIsJudgedWithoutACrash)
{
	if (!STACK_LIMIT_KEPT)
		GTEST_SKIP() << NOT_KEPT;
	int signal = 0;
	const int unknown = deepest_taken(AT_EXECFN, &signal);
	EXPECT_EQ(signal, 0) << strsignal(signal);
	EXPECT_GT(unknown, 100) << "a small body refused without the file name";
	EXPECT_LT(unknown, 2048) << "the soft limit was not applied without the file name";
}

} // namespace
