// SPDX-License-Identifier: MIT
// The program itself, run in a private mount namespace whose /dev the test
// makes: a receiver bound as the log socket, and a regular file standing for
// /dev/null (or none), so that what the program does with each is seen.
//
// A program started with standard input, output or error closed would hand
// that number to the next file it opens, and without care the log socket
// could become standard output and the response go into the system log.
// Each run takes its request and answer from an end-to-end case folder: a
// metadata case with a file to open and a log line to write before its
// response, and the case of a closed standard input.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "case_folder.h"
#include "memfd.h"
#include "private_dev.h"

namespace {

// A metadata record that does not merge: one log line, then the 1100 answer.
constexpr char LOGGING_CASE[] = "metadata-array-element";
// Started with standard input closed: the announced body never comes.
constexpr char STDIN_CLOSED_CASE[] = "bad-stdin-closed";
constexpr int NO_DESCRIPTOR_CLOSED = -1;

void write_file(const std::string &path, const std::string &content)
{
	int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
	if (fd == -1 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
		abort();
	close(fd);
}

// A folder to stand for /dev (tests/support/private_dev.h): the receiving
// log socket, which never reads until the test asks, and the file "null"
// unless there is to be none.  The receiver is a datagram socket, or with
// SOCK_STREAM a listening stream socket, as some daemons bind /dev/log.
struct fake_dev {
	private_dev_folder folder;
	int receiver = -1;

	explicit fake_dev(const char *null_content = "", int type = SOCK_DGRAM)
	{
		receiver = bind_receiver_at(path("log"), type);
		if (receiver == -1 || fcntl(receiver, F_SETFL, O_NONBLOCK) != 0)
			abort();
		if (null_content)
			write_file(path("null"), null_content);
	}
	~fake_dev() { close(receiver); }
	fake_dev(const fake_dev &) = delete;
	fake_dev &operator=(const fake_dev &) = delete;

	std::string path(const char *name) const { return folder.file(name); }

	std::vector<std::string> datagrams() const
	{
		std::vector<std::string> received;
		std::string buffer(8192, '\0');
		ssize_t n;
		while ((n = recv(receiver, buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0)
			received.emplace_back(buffer.data(), n);
		return received;
	}

	// The frames that came on the stream connections made so far: each
	// ends in a NUL byte; the bytes after a connection's last one, if any,
	// are one more entry.
	std::vector<std::string> stream_frames() const
	{
		std::vector<std::string> frames;
		int connection;
		while ((connection = accept4(receiver, nullptr, nullptr, SOCK_CLOEXEC)) != -1) {
			const std::string bytes = read_all(connection);
			size_t start = 0;
			for (size_t end; (end = bytes.find('\0', start)) != std::string::npos;
			     start = end + 1)
				frames.push_back(bytes.substr(start, end - start));
			if (start != bytes.size())
				frames.push_back(bytes.substr(start) + " (not ended by a NUL)");
			close(connection);
		}
		return frames;
	}

	// What the program wrote into its /dev/null.
	std::string null_content() const
	{
		int fd = open(path("null").c_str(), O_RDONLY | O_CLOEXEC);
		std::string text = fd == -1 ? "" : read_all(fd);
		close(fd);
		return text;
	}
};

// Reads a case folder as every run takes it; false when it cannot be read.
bool load(const char *name, case_folder *folder)
{
	char scratch[] = "/tmp/private-dev-scratch-XXXXXX";
	const bool loaded = mkdtemp(scratch) && case_load(name, scratch, folder);
	rmdir(scratch);
	return loaded;
}

struct run_options {
	int closed_fd = NO_DESCRIPTOR_CLOSED;
	bool log_to_stderr = false;     // false: the log goes to the system log
	const char *metadata = nullptr; // a path; nullptr: the case's own
};

struct outcome {
	int status = -1;
	std::string output;
	std::string errors;
	bool ended = true; // false: killed after waiting far longer than any run takes
	double seconds = 0;
};

// The case's environment, with the log sent to the system log unless it is
// to go to standard error, and another metadata file if one is given.
std::vector<std::string> run_environment(const case_folder &folder, const run_options &options)
{
	std::vector<std::string> env;
	for (const std::string &variable : folder.env) {
		const std::string name = variable.substr(0, variable.find('='));
		if ((name == "ZV_LOG_STDERR" && !options.log_to_stderr) ||
		    (name == "VINDLE_METADATA_FILE" && options.metadata))
			continue;
		env.push_back(variable);
	}
	if (options.metadata)
		env.push_back(std::string("VINDLE_METADATA_FILE=") + options.metadata);
	return env;
}

// Starts the program on the case in the private /dev, with in, out and err
// as its standard descriptors (err -1: the test's own) and the one the
// options name closed.
pid_t start_program(const fake_dev &dev, const case_folder &folder, const run_options &options,
    int in, int out, int err)
{
	const std::vector<std::string> variables = run_environment(folder, options);
	std::vector<const char *> env;
	for (const std::string &variable : variables)
		env.push_back(variable.c_str());
	env.push_back(nullptr);
	const char *argv[] = {VINDLE_EMULATOR_ARGV VINDLE_PROGRAM, nullptr};

	pid_t pid = fork();
	if (pid == 0) {
		enter_private_dev(dev.folder);
		dup2(in, STDIN_FILENO);
		dup2(out, STDOUT_FILENO);
		if (err != -1)
			dup2(err, STDERR_FILENO);
		if (options.closed_fd != NO_DESCRIPTOR_CLOSED)
			close(options.closed_fd);
		execve(argv[0], const_cast<char **>(argv), const_cast<char **>(env.data()));
		_exit(127);
	}
	return pid;
}

outcome run_program(const fake_dev &dev, const case_folder &folder, const run_options &options)
{
	int body = memfd_holding(folder.body);
	int out = memfd_holding("");
	int err = memfd_holding("");

	const auto start = std::chrono::steady_clock::now();
	const pid_t pid = start_program(dev, folder, options, body, out, err);
	outcome result;
	int status = 0;
	// A hang shows as a run that does not end, not as a test that never does.
	const auto deadline = start + std::chrono::seconds(20);
	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (std::chrono::steady_clock::now() > deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			result.ended = false;
			break;
		}
		usleep(1000);
	}
	result.seconds =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	result.output = read_all(out);
	result.errors = read_all(err);
	close(body);
	close(out);
	close(err);
	return result;
}

// Ends the test as skipped where the run found no private /dev to make.
#define SKIP_WITHOUT_PRIVATE_DEV(run)                                                              \
	if ((run).status == PRIVATE_DEV_REFUSED)                                                   \
	GTEST_SKIP() << PRIVATE_DEV_REFUSED_REASON

// The datagrams hold exactly the case's log, each line at its priority, and
// no response.
void expect_only_the_log(const std::vector<std::string> &received, const case_folder &folder)
{
	ASSERT_EQ(received.size(), folder.log.size());
	for (size_t i = 0; i < received.size(); i++) {
		EXPECT_TRUE(received[i].starts_with(folder.log[i].priority)) << received[i];
		EXPECT_TRUE(received[i].ends_with("]: " + folder.log[i].text)) << received[i];
		EXPECT_EQ(received[i].find("Content-Type"), std::string::npos) << received[i];
	}
}

// The run answered as the case says, and its log lines, as received, are the
// case's own.
void expect_the_case(const outcome &run, const case_folder &folder,
    const std::vector<std::string> &received)
{
	EXPECT_EQ(run.status, folder.status);
	EXPECT_EQ(run.output, folder.expected);
	expect_only_the_log(received, folder);
}

TEST(StandardDescriptors, EachMissingOneIsTakenByDevNullBeforeAnythingElseIsOpened)
{
	case_folder folder;
	ASSERT_TRUE(load(LOGGING_CASE, &folder));
	{
		// The body the program reads comes from /dev/null, which here holds one.
		fake_dev dev(folder.body.c_str());
		const outcome no_input = run_program(dev, folder, {STDIN_FILENO});
		SKIP_WITHOUT_PRIVATE_DEV(no_input);
		expect_the_case(no_input, folder, dev.datagrams());
	}
	{
		// Opened for reading only, standard output refuses the answer, so the
		// exit status says it went nowhere; neither log nor /dev/null has it.
		fake_dev dev;
		const outcome no_output = run_program(dev, folder, {STDOUT_FILENO});
		EXPECT_EQ(no_output.status, 1);
		EXPECT_EQ(no_output.errors, "");
		expect_only_the_log(dev.datagrams(), folder);
		EXPECT_EQ(dev.null_content(), "");
	}
	{
		// A log line meant for standard error lands in /dev/null.
		fake_dev dev;
		const outcome no_errors = run_program(dev, folder, {STDERR_FILENO, true});
		EXPECT_EQ(no_errors.status, folder.status);
		EXPECT_EQ(no_errors.output, folder.expected);
		EXPECT_EQ(dev.null_content(), case_log_text(folder));
		EXPECT_TRUE(dev.datagrams().empty());
	}
	{
		fake_dev dev;
		const outcome no_errors = run_program(dev, folder, {STDERR_FILENO});
		expect_the_case(no_errors, folder, dev.datagrams());
	}
}

TEST(StandardDescriptors, WithoutDevNullOnlyAMissingStandardOutputEndsTheRunUnanswered)
{
	case_folder folder;
	ASSERT_TRUE(load(LOGGING_CASE, &folder));
	{
		// Standard input reads as empty: the announced body never comes, as
		// when the program starts with it closed and /dev/null to take it.
		case_folder stdin_closed;
		ASSERT_TRUE(load(STDIN_CLOSED_CASE, &stdin_closed));
		fake_dev dev(nullptr);
		const outcome no_input = run_program(dev, stdin_closed, {STDIN_FILENO});
		SKIP_WITHOUT_PRIVATE_DEV(no_input);
		expect_the_case(no_input, stdin_closed, dev.datagrams());
	}
	{
		fake_dev dev(nullptr);
		const outcome no_output = run_program(dev, folder, {STDOUT_FILENO});
		EXPECT_EQ(no_output.status, 1);
		EXPECT_TRUE(dev.datagrams().empty()) << "the run went on without standard output";
	}
	{
		fake_dev dev(nullptr);
		const outcome no_errors = run_program(dev, folder, {STDERR_FILENO});
		expect_the_case(no_errors, folder, dev.datagrams());
	}
}

// The target of each of the descriptors of a process that has stopped to
// wait: "pipe:[N]" and the like, with " (read only)" for one open only for
// reading; "(closed)" for one not open.
std::string descriptor(pid_t pid, int fd)
{
	const std::string base = "/proc/" + std::to_string(pid);
	char target[256];
	const ssize_t n =
	    readlink((base + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
	if (n <= 0)
		return "(closed)";
	std::string text(target, n);
	const int info =
	    open((base + "/fdinfo/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
	const std::string fields = info == -1 ? "" : read_all(info);
	close(info);
	const size_t flags = fields.find("flags:");
	if (flags != std::string::npos &&
	    (std::stoul(fields.substr(flags + 6), nullptr, 8) & O_ACCMODE) == O_RDONLY)
		text += " (read only)";
	return text;
}

// Whether the process has stopped in a wait of the program itself: the
// program image runs and the process sleeps, twice in a row.
bool waiting_in_program(pid_t pid)
{
	const std::string base = "/proc/" + std::to_string(pid);
	for (int sleeping = 0, tries = 0; tries < 2000; tries++) {
		usleep(5000);
		char exe[512];
		const ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
		const int stat = open((base + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
		const std::string fields = stat == -1 ? "" : read_all(stat);
		close(stat);
		const size_t state = fields.rfind(')');
		const bool program = n > 0 && std::string(exe, n) != "/proc/self/exe" &&
		    std::string(exe, n).find("descriptors_and_log_test") == std::string::npos;
		sleeping =
		    program && state != std::string::npos && fields.compare(state + 2, 1, "S") == 0
		    ? sleeping + 1
		    : 0;
		if (sleeping == 2)
			return true;
	}
	return false;
}

// Runs the case with standard output a pipe already full, so that the run
// stops to wait while it writes the answer; what descriptors 0 to 2 are
// then, and the status once the pipe has been read.
struct stalled_outcome {
	int status = -1;
	std::string descriptors[3];
};

stalled_outcome run_stalled(const fake_dev &dev, const case_folder &folder, int closed_fd)
{
	int body = memfd_holding(folder.body);
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		abort();
	fcntl(out[1], F_SETFL, O_NONBLOCK);
	const std::string filler(4096, 'f');
	while (write(out[1], filler.data(), filler.size()) > 0)
		continue;
	while (write(out[1], "f", 1) > 0)
		continue;
	fcntl(out[1], F_SETFL, 0);
	const pid_t pid = start_program(dev, folder, {closed_fd}, body, out[1], -1);
	close(out[1]);
	close(body);
	stalled_outcome result;
	if (waiting_in_program(pid))
		for (int fd = 0; fd <= 2; fd++)
			result.descriptors[fd] = descriptor(pid, fd);
	const std::string answer = read_all(out[0]);
	close(out[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result;
}

// Without /dev/null the stand-in for a closed 0 or 2 is the read end of an
// empty pipe, and it holds its number for the whole run, seen from outside
// while the run waits to write its answer: were it the wrong end, or none,
// the number would be free for the next file the program opens.
TEST(StandardDescriptors, WithoutDevNullAnEmptyPipeHoldsAClosedZeroOrTwoWhileTheProgramRuns)
{
	case_folder folder;
	ASSERT_TRUE(load(LOGGING_CASE, &folder));
	for (const int closed : {STDIN_FILENO, STDERR_FILENO}) {
		fake_dev dev(nullptr);
		const stalled_outcome run = run_stalled(dev, folder, closed);
		SKIP_WITHOUT_PRIVATE_DEV(run);
		ASSERT_NE(run.descriptors[1], "") << "the run never stopped to wait for its output";
		EXPECT_TRUE(run.descriptors[closed].starts_with("pipe:[") &&
		    run.descriptors[closed].ends_with("] (read only)"))
		    << "descriptor " << closed << ": " << run.descriptors[closed];
		EXPECT_TRUE(run.descriptors[1].starts_with("pipe:[")) << run.descriptors[1];
		EXPECT_NE(run.descriptors[closed], run.descriptors[1]);
	}
}

double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

// The receiver's queue holds a few datagrams (net.unix.max_dgram_qlen, 10 by
// default); a log line beyond them is dropped at once, so a request that
// logs answers as quickly as the first ones did.
TEST(LogReceiver, ThatNeverReadsHoldsNoRequestUp)
{
	case_folder folder;
	ASSERT_TRUE(load(LOGGING_CASE, &folder));
	ASSERT_EQ(folder.log.size(), 1u);
	fake_dev dev;
	std::vector<double> seconds;
	for (int run = 1; run <= 40; run++) {
		const outcome answer = run_program(dev, folder, {});
		SKIP_WITHOUT_PRIVATE_DEV(answer);
		ASSERT_TRUE(answer.ended) << "request " << run << " never answered";
		ASSERT_EQ(answer.output, folder.expected) << "request " << run;
		seconds.push_back(answer.seconds);
	}
	const double first = median({seconds.begin(), seconds.begin() + 10});
	const double last = median({seconds.end() - 10, seconds.end()});
	EXPECT_LT(last, 5 * first)
	    << "the last requests waited for the log: " << last << " s against " << first << " s";
	const std::vector<std::string> kept = dev.datagrams();
	EXPECT_GT(kept.size(), 0u);
	EXPECT_LT(kept.size(), 40u);
	for (const std::string &line : kept)
		EXPECT_TRUE(line.ends_with("]: " + folder.log[0].text)) << line;
}

// A record of a megabyte makes a log line no datagram of a classic receiver holds;
// it arrives cut, at 4096 bytes with its frame, and marked, at the priority
// of the case's own line of a record not merged.  On a stream the frame's
// NUL byte counts among the 4096.
TEST(LogReceiver, GetsTheLineOfAHugeBadRecordCutAndMarked)
{
	case_folder folder;
	ASSERT_TRUE(load(LOGGING_CASE, &folder));
	ASSERT_EQ(folder.log.size(), 1u);
	for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
		fake_dev dev("", type);
		const std::string metadata = dev.path("huge.json");
		write_file(metadata, "[{\"a\":1},[\"" + std::string(1000000, 'x') + "\"]]");
		const outcome answer =
		    run_program(dev, folder, {NO_DESCRIPTOR_CLOSED, false, metadata.c_str()});
		unlink(metadata.c_str());
		SKIP_WITHOUT_PRIVATE_DEV(answer);
		EXPECT_EQ(answer.output, folder.expected);
		const std::vector<std::string> log =
		    type == SOCK_STREAM ? dev.stream_frames() : dev.datagrams();
		ASSERT_EQ(log.size(), 1u) << "type " << type;
		const std::string &line = log[0];
		EXPECT_TRUE(line.starts_with(folder.log[0].priority)) << line.substr(0, 40);
		const size_t text = line.find("]: ");
		ASSERT_NE(text, std::string::npos);
		// The case's own line up to its record, then this record's start.
		const std::string start =
		    folder.log[0].text.substr(0, folder.log[0].text.find('[')) + "[\"x";
		EXPECT_EQ(line.compare(text + 3, start.size(), start), 0) << line.substr(0, 80);
		EXPECT_EQ(line.size(), type == SOCK_STREAM ? 4095u : 4096u);
		EXPECT_TRUE(line.ends_with("xxxx[...]")) << line.substr(line.size() - 20);
	}
}

// A daemon that binds /dev/log as a stream socket, refusing datagrams, gets
// the lines all the same, framed as on a datagram, "vindle2.cgi[pid]"
// included, each ended by a NUL byte as syslog(3) ends it.
TEST(LogReceiver, OnAStreamGetsEachLineFramedAndEndedByANul)
{
	case_folder folder;
	ASSERT_TRUE(load(LOGGING_CASE, &folder));
	fake_dev dev("", SOCK_STREAM);
	const outcome answer = run_program(dev, folder, {});
	SKIP_WITHOUT_PRIVATE_DEV(answer);
	const std::vector<std::string> frames = dev.stream_frames();
	expect_the_case(answer, folder, frames);
	for (const std::string &frame : frames)
		EXPECT_NE(frame.find(" vindle2.cgi["), std::string::npos) << frame;
}

} // namespace
