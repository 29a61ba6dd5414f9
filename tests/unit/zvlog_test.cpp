// SPDX-License-Identifier: MIT
// Where log messages go: standard error on request, otherwise the system
// log socket, framed as syslog(3) frames a line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <zvlog.h>

#include "private_dev.h"

namespace {

constexpr auto LEVEL_USER = static_cast<GLogLevelFlags>(1 << G_LOG_LEVEL_USER_SHIFT);

// Runs log in a child whose standard error is a pipe; returns what it wrote.
template <typename Log> std::string child_stderr(const char *zv_log_stderr, Log log)
{
	int ends[2];
	if (pipe(ends) != 0)
		return "pipe failed";
	pid_t pid = fork();
	if (pid == 0) {
		dup2(ends[1], STDERR_FILENO);
		if (zv_log_stderr)
			setenv("ZV_LOG_STDERR", zv_log_stderr, 1);
		else
			unsetenv("ZV_LOG_STDERR");
		zv_log_syslog();
		log();
		_exit(0);
	}
	close(ends[1]);
	std::string text;
	char buffer[256];
	ssize_t n;
	while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
		text.append(buffer, n);
	close(ends[0]);
	waitpid(pid, nullptr, 0);
	return text;
}

TEST(ZvLog, StderrOnRequestGetsEachMessageAsOneLine)
{
	EXPECT_EQ(child_stderr("1",
	              [] {
		              g_log(nullptr, LEVEL_USER, "%sA notice for the test", "");
		              g_log(nullptr, G_LOG_LEVEL_WARNING, "%sA warning: '%s'", "",
		                  "[1, 2]");
	              }),
	    "A notice for the test\nA warning: '[1, 2]'\n");
}

// Standard error is often a pipe that the web server shares among its
// requests and may read late; a line it cannot take at once is dropped
// whole, and the descriptor's flags, the server's, stay as they were.  The
// pipe is full before the child starts: an empty one would take a short line
// and hide a write that waits.
struct full_stderr_case {
	const char *kind;
	int type; // 0: a pipe, otherwise a socket pair of the type
};

// A descriptor pair whose write end [1] cannot take one more byte.
bool make_full(const full_stderr_case &c, int ends[2])
{
	if (c.type == 0 ? pipe(ends) != 0 : socketpair(AF_UNIX, c.type, 0, ends) != 0)
		return false;
	const std::string filler(4096, 'f');
	const int flags = fcntl(ends[1], F_GETFL);
	fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
	while (write(ends[1], filler.data(), c.type == SOCK_DGRAM ? 64 : filler.size()) > 0)
		continue;
	while (c.type != SOCK_DGRAM && write(ends[1], "f", 1) > 0)
		continue;
	fcntl(ends[1], F_SETFL, flags);
	return true;
}

// Whether what is left to read of a pair that make_full() filled is the
// filler alone.
bool holds_only_filler(int read_end)
{
	std::string held;
	char buffer[65536];
	ssize_t n;
	fcntl(read_end, F_SETFL, O_NONBLOCK);
	while ((n = read(read_end, buffer, sizeof buffer)) > 0)
		held.append(buffer, n);
	return held.find_first_not_of('f') == std::string::npos;
}

TEST(ZvLog, StderrThatCannotTakeALineDropsItAtOnceAndKeepsItsFlags)
{
	for (const full_stderr_case &c : {full_stderr_case{"pipe", 0},
	         {"stream socket", SOCK_STREAM}, {"datagram socket", SOCK_DGRAM}}) {
		int ends[2];
		ASSERT_TRUE(make_full(c, ends)) << c.kind;
		pid_t pid = fork();
		if (pid == 0) {
			// A write that waits ends the child here.
			alarm(5);
			dup2(ends[1], STDERR_FILENO);
			setenv("ZV_LOG_STDERR", "1", 1);
			zv_log_syslog();
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "a short line");
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s",
			    std::string(1 << 20, 'x').c_str());
			_exit((fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK) ? 2 : 0);
		}
		close(ends[1]);
		int status = -1;
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status)) << c.kind << ": the child waited for standard error";
		EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
		    << c.kind << ": standard error's flags changed";
		EXPECT_TRUE(holds_only_filler(ends[0]))
		    << c.kind << ": part of a line went in after all";
		close(ends[0]);
	}
}

TEST(ZvLog, OtherValuesOfTheSwitchDoNotWriteToStderr)
{
	for (const char *value : {"0", "", "yes", "1 "})
		EXPECT_EQ(
		    child_stderr(value, [] { g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "quiet"); }),
		    "")
		    << "ZV_LOG_STDERR=" << value;
}

// The syslog path for real: body runs in a child whose private mount
// namespace has an empty folder as /dev (tests/support/private_dev.h), where
// it binds its own receivers at /dev/log.  Each report() is one record back
// to the test; nullopt when no namespace can be made.
void report(int to, const std::string &record)
{
	private_dev_report(to, record);
}

int bind_receiver(int type = SOCK_DGRAM)
{
	const int receiver = bind_receiver_at("/dev/log", type);
	if (receiver == -1)
		_exit(4);
	return receiver;
}

// Everything that arrived on the stream connections made to the receiver so
// far, each connection's bytes one entry.
std::vector<std::string> streams(int receiver)
{
	std::vector<std::string> received;
	int connection;
	fcntl(receiver, F_SETFL, O_NONBLOCK);
	while ((connection = accept4(receiver, nullptr, nullptr, SOCK_NONBLOCK)) != -1) {
		std::string bytes;
		char buffer[8192];
		ssize_t n;
		while ((n = read(connection, buffer, sizeof buffer)) > 0)
			bytes.append(buffer, n);
		received.push_back(bytes);
		close(connection);
	}
	return received;
}

// What report_frames() reports for bytes after a connection's last NUL.
constexpr char CUT_FRAME[] = "(a connection ends inside a frame)";

// Reports each frame of a stream connection's bytes, each ended by a NUL
// byte, and CUT_FRAME for bytes after the last one.
void report_frames(int to, const std::string &bytes)
{
	size_t start = 0;
	for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
		report(to, bytes.substr(start, end - start));
	if (start != bytes.size())
		report(to, CUT_FRAME);
}

// The next datagram, or "" when none is waiting.
std::string received(int receiver)
{
	std::string datagram(8192, '\0');
	ssize_t n = recv(receiver, datagram.data(), datagram.size(), MSG_DONTWAIT);
	datagram.resize(n > 0 ? n : 0);
	return datagram;
}

// What body reported from the namespace; the child must end with status 0.
template <typename Body>
std::optional<std::vector<std::string>> logged_in_private_dev(Body body,
    unsigned hides = HIDES_NOTHING_ELSE)
{
	const std::optional<private_dev_run> run = in_private_dev(body, hides);
	if (!run)
		return std::nullopt;
	EXPECT_EQ(run->wait_status, 0) << "the child that logged failed";
	return run->records;
}

// The text after "<priority>Mmm dd hh:mm:ss vindle2.cgi[pid]: ", as syslog(3)
// begins a line, or "(not framed)".
std::string framed_text(const std::string &line, int priority, const std::string &pid)
{
	const std::string head = "<" + std::to_string(priority) + ">";
	const std::string tail = " vindle2.cgi[" + pid + "]: ";
	// M a month's letters, D a digit or a blank, d a digit.
	constexpr std::string_view STAMP = "MMM Dd dd:dd:dd";
	constexpr std::string_view MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec";
	if (line.size() < head.size() + STAMP.size() + tail.size() || !line.starts_with(head) ||
	    line.compare(head.size() + STAMP.size(), tail.size(), tail) != 0 ||
	    MONTHS.find(line.substr(head.size(), 3)) % 3 != 0)
		return "(not framed)";
	for (size_t i = 3; i < STAMP.size(); i++) {
		const char c = line[head.size() + i];
		const bool fits = STAMP[i] == 'd' ? isdigit(c)
		    : STAMP[i] == 'D'             ? isdigit(c) || c == ' '
		                                  : c == STAMP[i];
		if (!fits)
			return "(not framed)";
	}
	return line.substr(head.size() + STAMP.size() + tail.size());
}

TEST(ZvLog, SyslogFramesEachLineAsSyslog3WithTheLevelsPriorityAndTheTextUnchanged)
{
	const auto records = logged_in_private_dev([](int to) {
		const int receiver = bind_receiver();
		zv_log_syslog();
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%sA warning: '%s'", "", "[\"x\"]");
		g_log(nullptr, LEVEL_USER, "%sA notice for the test", "");
		report(to, std::to_string(getpid()));
		report(to, received(receiver));
		report(to, received(receiver));
	});
	if (!records)
		GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON;
	ASSERT_EQ(records->size(), 3u);
	const std::string &pid = (*records)[0];
	// <facility * 8 + priority>: LOG_USER is 1, LOG_WARNING 4, LOG_NOTICE 5.
	EXPECT_EQ(framed_text((*records)[1], 12, pid), "A warning: '[\"x\"]'") << (*records)[1];
	EXPECT_EQ(framed_text((*records)[2], 13, pid), "A notice for the test") << (*records)[2];
}

// A line the receiver's datagram would not hold whole is cut so that the
// datagram has 4096 bytes at most, on a character boundary, and marked.
struct cut_case {
	std::string message;
	std::string text; // what the datagram holds after its frame
};

std::vector<cut_case> cut_cases(size_t room)
{
	const std::string a(room, 'a');
	const std::string marked = a.substr(0, room - 5) + "[...]";
	return {
	    {a, a},
	    {a + "b", marked},
	    {a.substr(0, room - 6) + "é" + std::string(10, 't'), a.substr(0, room - 6) + "[...]"},
	    {a.substr(0, room - 7) + "é" + std::string(10, 't'), a.substr(0, room - 7) + "é[...]"},
	    {a.substr(0, room - 6) + "€" + std::string(10, 't'), a.substr(0, room - 6) + "[...]"},
	    {a.substr(0, room - 7) + "😀" + std::string(10, 't'), a.substr(0, room - 7) + "[...]"},
	    {std::string(1 << 20, 'a'), marked},
	};
}

// The room for text after the frame of a LOG_WARNING line of this process.
size_t room_after_frame()
{
	return 4096 -
	    (strlen("<12>Mmm dd hh:mm:ss vindle2.cgi[]: ") + std::to_string(getpid()).size());
}

TEST(ZvLog, ALineTooLongForOneDatagramIsCutAtACharacterBoundaryAndMarked)
{
	const auto records = logged_in_private_dev([](int to) {
		const int receiver = bind_receiver();
		zv_log_syslog();
		report(to, std::to_string(room_after_frame()));
		for (const cut_case &c : cut_cases(room_after_frame())) {
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", c.message.c_str());
			report(to, received(receiver));
		}
	});
	if (!records)
		GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON;
	const std::vector<cut_case> cases = cut_cases(std::stoul(records->at(0)));
	ASSERT_EQ(records->size(), cases.size() + 1);
	for (size_t i = 0; i < cases.size(); i++) {
		const std::string &datagram = (*records)[i + 1];
		const size_t text = datagram.find("]: ") + 3;
		EXPECT_LE(datagram.size(), 4096u) << "case " << i;
		EXPECT_TRUE(datagram.compare(text, std::string::npos, cases[i].text) == 0)
		    << "case " << i << ": " << datagram.substr(std::min(text, datagram.size()), 40)
		    << "... " << datagram.size() << " bytes";
	}
}

// On standard error the same cut, the line feed counted in the 4096 bytes, so
// that the line goes into a pipe in one piece.
TEST(ZvLog, ALineTooLongForOnePipeWriteIsCutTheSameWayOnStderr)
{
	const std::vector<cut_case> cases = cut_cases(4095);
	for (size_t i = 0; i < cases.size(); i++) {
		const std::string line = child_stderr("1",
		    [&] { g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", cases[i].message.c_str()); });
		EXPECT_EQ(line.size(), cases[i].text.size() + 1) << "case " << i;
		EXPECT_TRUE(line == cases[i].text + "\n")
		    << "case " << i << ": ..."
		    << line.substr(line.size() - std::min<size_t>(line.size(), 20));
	}
}

// A receiver that takes only a stream, as some daemons bind /dev/log, gets
// the frames on a stream connection, each ended by a NUL byte as syslog(3)
// ends it, cut to 4096 bytes with that byte; one that never reads holds
// nothing up, and what it holds is whole frames.
TEST(ZvLog, AStreamReceiverGetsEachFrameEndedByANul)
{
	const auto records = logged_in_private_dev([](int to) {
		const int receiver = bind_receiver(SOCK_STREAM);
		alarm(10);
		zv_log_syslog();
		report(to, std::to_string(getpid()));
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "first");
		g_log(nullptr, LEVEL_USER, "%s", std::string(1 << 20, 'x').c_str());
		for (int i = 0; i < 200; i++)
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", std::string(4000, 'y').c_str());
		for (const std::string &bytes : streams(receiver))
			report_frames(to, bytes);
	});
	if (!records)
		GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON;
	ASSERT_GE(records->size(), 4u) << "no stream connection";
	const std::string &pid = (*records)[0];
	const std::vector<std::string> frames(records->begin() + 1, records->end());
	ASSERT_GE(frames.size(), 3u);
	EXPECT_EQ(framed_text(frames[0], 12, pid), "first") << frames[0];
	EXPECT_EQ(frames[1].size(), 4095u);
	EXPECT_EQ(framed_text(frames[1], 13, pid),
	    std::string(4095 - (frames[1].size() - framed_text(frames[1], 13, pid).size()) - 5,
	        'x') +
	        "[...]");
	EXPECT_LT(frames.size(), 202u) << "a receiver that never reads took every line";
	for (size_t i = 2; i < frames.size(); i++)
		EXPECT_EQ(framed_text(frames[i], 12, pid), std::string(4000, 'y')) << "frame " << i;
}

// A stream connection that cannot be made at once (the receiver's queue of
// connections is full) loses the line without waiting; the next line, once
// there is room, connects anew.
TEST(ZvLog, AStreamConnectionThatWouldWaitLosesTheLine)
{
	const auto records = logged_in_private_dev([](int to) {
		const int receiver = bind_receiver(SOCK_STREAM);
		listen(receiver, 0);
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		strcpy(address.sun_path, "/dev/log");
		std::vector<int> waiting;
		for (;;) {
			const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
			if (connect(client, reinterpret_cast<sockaddr *>(&address),
			        sizeof address) != 0)
				break;
			waiting.push_back(client);
		}
		alarm(5);
		zv_log_syslog();
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "while the queue is full");
		// The test's own connections leave the queue.
		for (const std::string &bytes : streams(receiver))
			report(to, bytes);
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "once there is room");
		for (const std::string &bytes : streams(receiver))
			report(to, bytes);
	});
	if (!records)
		GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON;
	ASSERT_FALSE(records->empty());
	EXPECT_EQ(records->back().find("while the queue is full"), std::string::npos);
	EXPECT_TRUE(records->back().ends_with("]: once there is room" + std::string(1, '\0')))
	    << records->back();
}

// A line while no receiver listens is lost; the first line after one has
// bound is not, and neither is the first line after the receiver has
// started again on a new socket.
TEST(ZvLog, ConnectsWhenAReceiverAppearsAndAgainWhenItHasStartedAgain)
{
	const auto records = logged_in_private_dev([](int to) {
		zv_log_syslog();
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "before any receiver");
		int receiver = bind_receiver();
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "to the first receiver");
		report(to, received(receiver));
		close(receiver);
		receiver = bind_receiver();
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "to the second receiver");
		report(to, received(receiver));
		report(to, received(receiver));
	});
	if (!records)
		GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON;
	ASSERT_EQ(records->size(), 3u);
	EXPECT_TRUE(g_str_has_suffix((*records)[0].c_str(), "]: to the first receiver"))
	    << (*records)[0];
	EXPECT_TRUE(g_str_has_suffix((*records)[1].c_str(), "]: to the second receiver"))
	    << (*records)[1];
	EXPECT_EQ((*records)[2], "") << "one line only";
}

// How many descriptors this process holds open.
int open_descriptors()
{
	int count = 0;
	for (int fd = 0; fd < 1024; fd++)
		count += fcntl(fd, F_GETFD) != -1;
	return count;
}

// The write calls this process has made so far (the syscw of /proc/self/io),
// or -1 where the kernel does not count them.
long write_calls()
{
	const int io = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
	char text[512] = "";
	const ssize_t n = io == -1 ? -1 : read(io, text, sizeof text - 1);
	if (io != -1)
		close(io);
	const char *field = n > 0 ? strstr(text, "syscw: ") : nullptr;
	return field ? strtol(field + 7, nullptr, 10) : -1;
}

// A standard error whose reader has gone: an anonymous pipe, or a named
// FIFO, whose read end is closed.  -1 when it cannot be made.
int without_reader(bool named)
{
	int ends[2] = {-1, -1};
	if (!named) {
		if (pipe(ends) != 0)
			return -1;
		close(ends[0]);
		return ends[1];
	}
	char folder[] = "/tmp/zvlog-fifo-XXXXXX";
	if (!mkdtemp(folder))
		return -1;
	const std::string path = std::string(folder) + "/fifo";
	int fd = -1;
	if (mkfifo(path.c_str(), 0600) == 0) {
		// Opened both ways first, so that the open for writing does not wait.
		const int both = open(path.c_str(), O_RDWR | O_CLOEXEC);
		fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
		close(both);
	}
	unlink(path.c_str());
	rmdir(folder);
	return fd;
}

// A log line whose standard error has no reader is lost and never ends the
// caller by SIGPIPE, which keeps its default (as the program keeps it for
// its answer); the caller's signal mask is left as it was, a SIGPIPE that
// was pending before is left pending, and one the line raised is not.  A
// named FIFO without reader refuses the reopen, and its lines are dropped
// without a write at all.
TEST(ZvLog, AStandardErrorWithoutReaderLosesTheLineAndNeverRaisesSigpipe)
{
	for (const bool named : {false, true}) {
		const pid_t pid = fork();
		if (pid == 0) {
			alarm(5);
			signal(SIGPIPE, SIG_DFL);
			const int err = without_reader(named);
			if (err == -1 || dup2(err, STDERR_FILENO) == -1)
				_exit(2);
			setenv("ZV_LOG_STDERR", "1", 1);
			zv_log_syslog();
			const long writes_before = write_calls();
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "first line");
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "second line");
			if (named && writes_before != -1 && write_calls() != writes_before)
				_exit(3);
			sigset_t pipe_only, mask, pending;
			sigemptyset(&pipe_only);
			sigaddset(&pipe_only, SIGPIPE);
			// Blocked by the caller and not pending: the line's own is taken back.
			sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "while blocked");
			sigpending(&pending);
			if (sigismember(&pending, SIGPIPE))
				_exit(4);
			// Pending before the line: left for the caller.
			raise(SIGPIPE);
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "while pending");
			sigpending(&pending);
			if (!sigismember(&pending, SIGPIPE))
				_exit(5);
			signal(SIGPIPE, SIG_IGN);
			sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "unblocked again");
			sigprocmask(SIG_SETMASK, nullptr, &mask);
			_exit(sigismember(&mask, SIGPIPE) ? 6 : 0);
		}
		int status = 0;
		waitpid(pid, &status, 0);
		const char *kind = named ? "named FIFO" : "pipe";
		ASSERT_TRUE(WIFEXITED(status))
		    << kind << ": the child ended by signal " << WTERMSIG(status);
		EXPECT_EQ(WEXITSTATUS(status), 0) << kind << " (3: a FIFO without reader was "
		                                  << "written to; 4, 5: a pending SIGPIPE taken or "
		                                  << "left wrongly; 6: the mask changed)";
	}
}

// The route a line takes to standard error is chosen once: a caller that
// logs many lines to a pipe holds one reopened descriptor, not one a line.
TEST(ZvLog, ACallerThatLogsManyLinesHoldsOneDescriptor)
{
	const std::string lines = child_stderr("1", [] {
		const int before = open_descriptors();
		for (int i = 0; i < 100; i++)
			g_log(nullptr, G_LOG_LEVEL_WARNING, "line %d", i);
		g_log(nullptr, G_LOG_LEVEL_WARNING, "held %d", open_descriptors() - before);
	});
	EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 101);
	EXPECT_TRUE(lines.ends_with("line 99\nheld 1\n") || lines.ends_with("line 99\nheld 0\n"))
	    << "descriptors held after 100 lines: ..."
	    << lines.substr(lines.size() - std::min<size_t>(lines.size(), 20));
}

// Where /proc is missing, standard error cannot be reopened not to block,
// and a pipe is polled before each line: a pipe with room takes the line, a
// full one that nobody reads loses it at once.
TEST(ZvLog, WithoutProcAFullPipeThatNobodyReadsLosesTheLineAtOnce)
{
	const auto records = logged_in_private_dev(
	    [](int to) {
		    alarm(10);
		    report(to,
		        open("/proc/self/fd/2", O_WRONLY | O_CLOEXEC) == -1 ? "no reopen"
		                                                            : "reopened");
		    int with_room[2];
		    int full[2];
		    const full_stderr_case pipe_case{"pipe", 0};
		    if (pipe(with_room) != 0 || !make_full(pipe_case, full))
			    _exit(2);
		    dup2(with_room[1], STDERR_FILENO);
		    setenv("ZV_LOG_STDERR", "1", 1);
		    zv_log_syslog();
		    g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "into a pipe with room");
		    char line[256] = "";
		    const ssize_t n = read(with_room[0], line, sizeof line);
		    report(to, std::string(line, n > 0 ? n : 0));
		    dup2(full[1], STDERR_FILENO);
		    const auto start = g_get_monotonic_time();
		    for (int i = 0; i < 3; i++)
			    g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "into a full pipe");
		    report(to, std::to_string((g_get_monotonic_time() - start) / 1000));
		    report(to, holds_only_filler(full[0]) ? "filler only" : "a line went in");
	    },
	    HIDES_PROC);
	if (!records)
		GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON;
	ASSERT_EQ(records->size(), 4u) << "the child ended before it logged into the full pipe";
	ASSERT_EQ((*records)[0], "no reopen") << "/proc/self/fd/2 still opens";
	EXPECT_EQ((*records)[1], "into a pipe with room\n");
	EXPECT_LT(std::stol((*records)[2]), 2000) << "milliseconds for three lines";
	EXPECT_EQ((*records)[3], "filler only");
}

// The descriptor connected to /dev/log, or -1.
int log_connection()
{
	for (int fd = 3; fd < 1024; fd++) {
		sockaddr_un peer{};
		socklen_t length = sizeof peer;
		if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
		    peer.sun_family == AF_UNIX && strcmp(peer.sun_path, "/dev/log") == 0)
			return fd;
	}
	return -1;
}

// The bytes of each stream connection to a receiver, kept open between
// reads, so that what comes later on a connection is seen after what came
// before.
struct stream_reader {
	int receiver;
	std::vector<int> connections;
	std::vector<std::string> bytes;

	// Accepts what connected since, and reads what is waiting on each.
	void read_on()
	{
		int connection;
		while ((connection = accept4(receiver, nullptr, nullptr, SOCK_NONBLOCK)) != -1) {
			connections.push_back(connection);
			bytes.emplace_back();
		}
		for (size_t i = 0; i < connections.size(); i++) {
			char buffer[8192];
			ssize_t n;
			while ((n = read(connections[i], buffer, sizeof buffer)) > 0)
				bytes[i].append(buffer, n);
		}
	}
};

// A stream connection whose buffer is small, to a receiver that has stopped
// reading, takes part of a frame; the library then gives that connection
// up, so that the next line begins a frame of its own on a new one, and the
// receiver, reading on, gets a cut frame at the end of a connection and
// nothing but whole frames, each its line as it was logged, before it.
// The buffer is made small from outside, on the library's own socket.
TEST(ZvLog, AStreamConnectionThatTookPartOfAFrameIsGivenUp)
{
	const auto records = logged_in_private_dev([](int to) {
		alarm(10);
		stream_reader reader{bind_receiver(SOCK_STREAM), {}, {}};
		fcntl(reader.receiver, F_SETFL, O_NONBLOCK);
		zv_log_syslog();
		report(to, std::to_string(getpid()));
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "first");
		const int connection = log_connection();
		const int small = 4096;
		if (connection == -1 ||
		    setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0)
			_exit(2);
		reader.read_on();
		// Lines longer than half the buffer: one that begins while there is
		// room goes in only in part.
		for (int i = 0; i < 40; i++)
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s",
			    std::string(4000 + i, 'y').c_str());
		reader.read_on();
		for (int i = 0; i < 5; i++)
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "after the cut");
		reader.read_on();
		for (const std::string &bytes : reader.bytes)
			report_frames(to, bytes);
	});
	if (!records)
		GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON;
	ASSERT_FALSE(records->empty());
	const std::string &pid = (*records)[0];
	const std::vector<std::string> frames(records->begin() + 1, records->end());
	EXPECT_NE(std::find(frames.begin(), frames.end(), CUT_FRAME), frames.end())
	    << "no connection took part of a frame: the test's buffer did not make one";
	int after = 0;
	for (const std::string &frame : frames) {
		if (frame == CUT_FRAME)
			continue;
		EXPECT_TRUE(frame.starts_with("<")) << frame.substr(0, 40);
		const std::string text = framed_text(frame, 12, pid);
		EXPECT_TRUE(text == "first" || text == "after the cut" ||
		    (text.size() >= 4000 && text.size() < 4040 &&
		        text.find_first_not_of('y') == std::string::npos))
		    << "not a whole frame: " << frame.substr(0, 60) << "... " << frame.size()
		    << " bytes";
		after += text == "after the cut";
	}
	EXPECT_GT(after, 0) << "no line after the cut arrived";
}

// A stream receiver that has started again on a new socket gets the next
// line: the old connection fails, and the line is sent on a new one.
TEST(ZvLog, ReconnectsToAStreamReceiverThatHasStartedAgain)
{
	const auto records = logged_in_private_dev([](int to) {
		alarm(10);
		int receiver = bind_receiver(SOCK_STREAM);
		zv_log_syslog();
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "to the first receiver");
		for (const std::string &bytes : streams(receiver))
			report(to, bytes);
		close(receiver);
		receiver = bind_receiver(SOCK_STREAM);
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "to the second receiver");
		for (const std::string &bytes : streams(receiver))
			report(to, bytes);
	});
	if (!records)
		GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON;
	ASSERT_EQ(records->size(), 2u);
	EXPECT_TRUE((*records)[0].ends_with("]: to the first receiver" + std::string(1, '\0')))
	    << (*records)[0];
	EXPECT_TRUE((*records)[1].ends_with("]: to the second receiver" + std::string(1, '\0')))
	    << (*records)[1];
}

// A /dev/log that takes neither a datagram nor a stream (a SOCK_SEQPACKET
// socket) loses each line at once and holds no descriptor for it; once a
// datagram receiver takes its place, the next line reaches it.
TEST(ZvLog, AReceiverThatRefusesBothTypesLosesTheLinesAndHoldsNothing)
{
	const auto records = logged_in_private_dev([](int to) {
		alarm(10);
		const int refusing = bind_receiver(SOCK_SEQPACKET);
		zv_log_syslog();
		const int before = open_descriptors();
		for (int i = 0; i < 50; i++)
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "refused");
		report(to, std::to_string(open_descriptors() - before));
		fcntl(refusing, F_SETFL, O_NONBLOCK);
		report(to,
		    accept4(refusing, nullptr, nullptr, 0) == -1 ? "no connection" : "connected");
		close(refusing);
		const int receiver = bind_receiver();
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "taken");
		report(to, received(receiver));
	});
	if (!records)
		GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON;
	ASSERT_EQ(records->size(), 3u);
	EXPECT_EQ((*records)[0], "0") << "descriptors held after 50 refused lines";
	EXPECT_EQ((*records)[1], "no connection");
	EXPECT_TRUE((*records)[2].ends_with("]: taken")) << (*records)[2];
}

} // namespace
