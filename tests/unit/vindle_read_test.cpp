// SPDX-License-Identifier: MIT
// How libvindle reads a file whose size says nothing, and the answer the
// program then gives: a /proc file longer than the first read is read whole,
// a read that fails gives no metadata, and a read interrupted by a signal is
// made again.  The interruption comes through read() itself, which this
// program defines over the C library's: armed, it fails every other call on
// a descriptor above 2 with EINTR before it is made.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>
#include <vindle.h>

#include "case_folder.h"
#include "main/serve.h"
#include "memfd.h"

namespace {

std::atomic<bool> interrupting{false};
std::atomic<long> interruptions{0};

} // namespace

// The C library's read(), but with interrupting armed every other call on a
// descriptor above 2 fails with EINTR, as when a signal comes first.  Seen
// from the libraries, so not hidden as the build hides its own symbols.
extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t size)
{
	static std::atomic<long> calls{0};
	if (interrupting && fd > STDERR_FILENO && calls++ % 2 == 0) {
		interruptions++;
		errno = EINTR;
		return -1;
	}
	return syscall(SYS_read, fd, buffer, size);
}

namespace {

std::string read_path(const std::string &path)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	const std::string text = fd == -1 ? "" : read_all(fd);
	if (fd != -1)
		close(fd);
	return text;
}

struct served {
	int status = -1;
	std::string output;
	std::string log;
	long interruptions = 0;
};

// The case's request served in a child of this process, its metadata file
// the one given (none: the case's own), read with interruptions or not.
served serve(const char *name, const char *metadata, bool interrupted)
{
	char scratch[] = "/tmp/vindle-read-XXXXXX";
	case_folder folder;
	if (!mkdtemp(scratch) || !case_load(name, scratch, &folder))
		abort();
	rmdir(scratch);
	std::vector<std::string> env;
	for (const std::string &variable : folder.env)
		if (!metadata || !variable.starts_with("VINDLE_METADATA_FILE="))
			env.push_back(variable);
	if (metadata)
		env.push_back(std::string("VINDLE_METADATA_FILE=") + metadata);
	const int body = memfd_holding(folder.body);
	const int out = memfd_holding("");
	const int log = memfd_holding("");
	int *count = static_cast<int *>(
	    mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
	fflush(nullptr);
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(body, STDIN_FILENO);
		dup2(out, STDOUT_FILENO);
		dup2(log, STDERR_FILENO);
		clearenv();
		for (std::string &variable : env)
			putenv(variable.data());
		interrupting = interrupted;
		const int status = serve_request();
		*count = static_cast<int>(interruptions);
		_exit(status);
	}
	served result;
	int status = 0;
	waitpid(pid, &status, 0);
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	result.output = read_all(out);
	result.log = read_all(log);
	result.interruptions = *count;
	munmap(count, sizeof(int));
	close(body);
	close(out);
	close(log);
	return result;
}

// The case folder's own answer, exit status and log (on standard error).
void expect_answer_of(const char *name, const served &run)
{
	char scratch[] = "/tmp/vindle-read-XXXXXX";
	case_folder folder;
	ASSERT_TRUE(mkdtemp(scratch) && case_load(name, scratch, &folder));
	rmdir(scratch);
	EXPECT_EQ(run.status, folder.status) << "as " << name;
	EXPECT_EQ(run.output, folder.expected) << "as " << name;
	EXPECT_EQ(run.log, case_log_text(folder)) << "as " << name;
}

// A child that waits with many mappings, so that its maps (longer than the
// first read of 4 KiB, reporting no size) stays as it is while it is read.
struct waiting_child {
	pid_t pid = -1;
	std::string maps;

	waiting_child()
	{
		int ready[2];
		if (pipe(ready) != 0)
			abort();
		pid = fork();
		if (pid == 0) {
			// Alternate rights keep neighbours apart, a line each.
			for (int i = 0; i < 200; i++)
				mmap(nullptr, 4096, i % 2 ? PROT_READ : PROT_NONE,
				    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (write(ready[1], "r", 1) != 1)
				_exit(1);
			for (;;)
				pause();
		}
		char byte;
		if (read(ready[0], &byte, 1) != 1)
			abort();
		close(ready[0]);
		close(ready[1]);
		maps = "/proc/" + std::to_string(pid) + "/maps";
	}
	~waiting_child()
	{
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	waiting_child(const waiting_child &) = delete;
	waiting_child &operator=(const waiting_child &) = delete;
};

TEST(VindleRead, AProcFileLongerThanTheFirstReadIsReadWholeAndAnsweredAsNotJson)
{
	waiting_child child;
	struct stat info;
	ASSERT_EQ(stat(child.maps.c_str(), &info), 0);
	ASSERT_EQ(info.st_size, 0) << "a file in /proc reports no size";
	const std::string whole = read_path(child.maps);
	ASSERT_GT(whole.size(), 3 * 4096u) << "too short to take the read past its first buffer";
	ASSERT_LT(whole.size(), size_t(VINDLE_METADATA_MAX_BYTES));

	setenv("VINDLE_METADATA_FILE", child.maps.c_str(), 1);
	char *text = vindle_get_metadata();
	unsetenv("VINDLE_METADATA_FILE");
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(std::string(text), whole);
	g_free(text);

	// Not JSON: answered as a metadata file that is not.
	expect_answer_of("metadata-not-json",
	    serve("metadata-not-json", child.maps.c_str(), false));
}

// /proc/self/mem is a regular file whose read at its start fails (EIO): no
// metadata, answered as a missing file is.
TEST(VindleRead, AReadThatFailsGivesNoMetadata)
{
	const served run = serve("metadata-file-missing", "/proc/self/mem", false);
	expect_answer_of("metadata-file-missing", run);
}

// Every other read interrupted before it is made: the read is made again,
// and the case is answered as it always is.
TEST(VindleRead, AnInterruptedReadIsMadeAgain)
{
	const served run = serve("metadata", nullptr, true);
	EXPECT_GT(run.interruptions, 0) << "no read was interrupted";
	expect_answer_of("metadata", run);
}

} // namespace
