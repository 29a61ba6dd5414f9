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
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <zvlog.h>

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
		std::string held;
		char buffer[65536];
		ssize_t n;
		fcntl(ends[0], F_SETFL, O_NONBLOCK);
		while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
			held.append(buffer, n);
		close(ends[0]);
		EXPECT_EQ(held.find_first_not_of('f'), std::string::npos)
		    << c.kind << ": part of a line went in after all";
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
// namespace has an empty folder as /dev, where it binds its own receivers
// at /dev/log.  Each report() is one record back to the test; nullopt when
// no namespace can be made.
using private_dev_body = void (*)(int report);

void report(int to, const std::string &record)
{
	// A tag byte, so that an empty record is not the end.
	const std::string tagged = "#" + record;
	if (send(to, tagged.data(), tagged.size(), 0) != ssize_t(tagged.size()))
		_exit(3);
}

int bind_receiver(int type = SOCK_DGRAM)
{
	int receiver = socket(AF_UNIX, type, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	strcpy(address.sun_path, "/dev/log");
	unlink(address.sun_path);
	if (bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
	    (type == SOCK_STREAM && listen(receiver, 8) != 0))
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

// The next datagram, or "" when none is waiting.
std::string received(int receiver)
{
	std::string datagram(8192, '\0');
	ssize_t n = recv(receiver, datagram.data(), datagram.size(), MSG_DONTWAIT);
	datagram.resize(n > 0 ? n : 0);
	return datagram;
}

std::optional<std::vector<std::string>> in_private_dev(private_dev_body body)
{
	char folder[] = "/tmp/zvlog-XXXXXX";
	int reports[2];
	if (!mkdtemp(folder) || socketpair(AF_UNIX, SOCK_SEQPACKET, 0, reports) != 0)
		abort();
	pid_t pid = fork();
	if (pid == 0) {
		close(reports[0]);
		if (unshare(CLONE_NEWNS) != 0 ||
		    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    mount(folder, "/dev", nullptr, MS_BIND, nullptr) != 0)
			_exit(77);
		unsetenv("ZV_LOG_STDERR");
		body(reports[1]);
		_exit(0);
	}
	close(reports[1]);
	std::vector<std::string> records;
	std::string record(1 << 16, '\0');
	ssize_t n;
	while ((n = recv(reports[0], record.data(), record.size(), 0)) > 0)
		records.emplace_back(record.data() + 1, n - 1);
	close(reports[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	unlink((std::string(folder) + "/log").c_str());
	rmdir(folder);
	if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
		return std::nullopt;
	EXPECT_EQ(status, 0) << "the child that logged failed";
	return records;
}

constexpr char NO_NAMESPACE[] = "no private mount namespace here (unshare or mount refused): "
                                "the syslog path cannot be redirected to a test receiver";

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
	const auto records = in_private_dev([](int to) {
		const int receiver = bind_receiver();
		zv_log_syslog();
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%sA warning: '%s'", "", "[\"x\"]");
		g_log(nullptr, LEVEL_USER, "%sA notice for the test", "");
		report(to, std::to_string(getpid()));
		report(to, received(receiver));
		report(to, received(receiver));
	});
	if (!records)
		GTEST_SKIP() << NO_NAMESPACE;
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
	const auto records = in_private_dev([](int to) {
		const int receiver = bind_receiver();
		zv_log_syslog();
		report(to, std::to_string(room_after_frame()));
		for (const cut_case &c : cut_cases(room_after_frame())) {
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", c.message.c_str());
			report(to, received(receiver));
		}
	});
	if (!records)
		GTEST_SKIP() << NO_NAMESPACE;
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
	const auto records = in_private_dev([](int to) {
		const int receiver = bind_receiver(SOCK_STREAM);
		alarm(10);
		zv_log_syslog();
		report(to, std::to_string(getpid()));
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "first");
		g_log(nullptr, LEVEL_USER, "%s", std::string(1 << 20, 'x').c_str());
		for (int i = 0; i < 200; i++)
			g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", std::string(4000, 'y').c_str());
		for (const std::string &bytes : streams(receiver)) {
			size_t start = 0;
			for (size_t end; (end = bytes.find('\0', start)) != std::string::npos;
			     start = end + 1)
				report(to, bytes.substr(start, end - start));
			if (start != bytes.size())
				report(to, "(a connection ends inside a frame)");
		}
	});
	if (!records)
		GTEST_SKIP() << NO_NAMESPACE;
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
	const auto records = in_private_dev([](int to) {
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
		GTEST_SKIP() << NO_NAMESPACE;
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
	const auto records = in_private_dev([](int to) {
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
		GTEST_SKIP() << NO_NAMESPACE;
	ASSERT_EQ(records->size(), 3u);
	EXPECT_TRUE(g_str_has_suffix((*records)[0].c_str(), "]: to the first receiver"))
	    << (*records)[0];
	EXPECT_TRUE(g_str_has_suffix((*records)[1].c_str(), "]: to the second receiver"))
	    << (*records)[1];
	EXPECT_EQ((*records)[2], "") << "one line only";
}

} // namespace
