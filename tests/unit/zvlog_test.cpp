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

int bind_receiver()
{
	int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	strcpy(address.sun_path, "/dev/log");
	unlink(address.sun_path);
	if (bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
		_exit(4);
	return receiver;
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
