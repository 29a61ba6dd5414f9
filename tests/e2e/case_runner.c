/* SPDX-License-Identifier: MIT */
/*
 * Runs the program on one case folder as a web server does, compares what it
 * did with the folder and says so in one verdict line.  The case format, the
 * start lines and this command line are described in README.md beside this
 * file.  C and the C library only, so that it links statically and runs on
 * a device that has no shell tools.
 *
 * A run is contained: the runner forks a helper that enters a PID namespace
 * of its own (as root, or in a user namespace), whose first process (an
 * init of the runner's) forks the program, so that the program is not PID 1
 * and keeps default signal actions; when the init exits, the kernel ends
 * whatever is left in the namespace, also what called setsid.  Where no
 * namespace can be had, the run is a cgroup of its own, else a process group
 * of its own, said so.
 *
 * Beyond the command line first agreed for it (README.md has it all): the
 * options --wrapper-fd N=FILE, --defaults FILE and --reasons FILE, and
 * --env -NAME to remove a variable; --no-compare's verdict line starts RAN.
 */
#define _GNU_SOURCE
#include "case_read.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <linux/capability.h>

#include "private_dev_mount.h"

enum {
	EXIT_PASS = 0,
	EXIT_FAIL = 1,
	EXIT_UNMADE = 2, /* a usage error, or the run could not be made */
	EXIT_SKIP = 77,
};

enum {
	DEFAULT_TIMEOUT_S = 30,
	/* How long an output may stay open after the program has exited. */
	HELD_GRACE_MS = 2000,
	MAX_EXTRA_ENV = 32,
	MAX_WRAPPER_FDS = 4,
	MAX_CONNECTIONS = 64,
	MAX_HOLDERS = 4,
	DIFF_LINES = 60,
};

enum log_mode { LOG_STDERR, LOG_SYSLOG_DGRAM, LOG_SYSLOG_STREAM };

static const char USAGE[] =
    "usage: case_runner [OPTIONS] CASE_DIR -- PROGRAM [ARGS...]\n"
    "  --libdir DIR  --env NAME=VALUE  --log stderr|syslog-dgram|syslog-stream\n"
    "  --keep DIR  --timeout SECONDS  --no-compare  --verbose  --wrapper-fd N=FILE\n"
    "  --defaults FILE  --reasons FILE\n"
    "       case_runner --list CASES_DIR RUNNER [--no-start]\n"
    "       case_runner --env-of CASE_DIR SCRATCH\n"
    "       case_runner --stand-in CASE_DIR\n"
    "       case_runner --stand-in-check CASES_DIR\n";

struct options {
	const char *case_dir;
	const char *libdir;
	const char *keep;
	const char *defaults;
	const char *reasons;
	const char *extra_env[MAX_EXTRA_ENV];
	size_t extra_count;
	struct {
		int fd;
		const char *path;
	} wrapper_fds[MAX_WRAPPER_FDS];
	size_t wrapper_count;
	enum log_mode log;
	unsigned timeout;
	int no_compare;
	int verbose;
	char **program;
};

struct buffer {
	char *bytes;
	size_t size;
	size_t room;
};

static int buffer_add(struct buffer *buffer, const void *bytes, size_t size)
{
	if (buffer->size + size + 1 > buffer->room) {
		size_t room = buffer->room ? buffer->room : 4096;
		char *larger;

		while (room < buffer->size + size + 1)
			room *= 2;
		larger = realloc(buffer->bytes, room);
		if (!larger)
			return -1;
		buffer->bytes = larger;
		buffer->room = room;
	}
	memcpy(buffer->bytes + buffer->size, bytes, size);
	buffer->size += size;
	buffer->bytes[buffer->size] = '\0';
	return 0;
}

static int buffer_printf(struct buffer *buffer, const char *format, ...)
{
	char line[1024];
	va_list arguments;
	int n;

	va_start(arguments, format);
	n = vsnprintf(line, sizeof line, format, arguments);
	va_end(arguments);
	if (n < 0)
		return -1;
	return buffer_add(buffer, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

static const char *buffer_text(const struct buffer *buffer)
{
	return buffer->bytes ? buffer->bytes : "";
}

static long long now_ms(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* ---- the command line ---- */

static int usage(void)
{
	fputs(USAGE, stderr);
	return EXIT_UNMADE;
}

static int parse_unsigned(const char *text, unsigned *value)
{
	char *end;
	unsigned long number;

	errno = 0;
	number = strtoul(text, &end, 10);
	if (errno || *end || end == text || number == 0 || number > 86400)
		return -1;
	*value = (unsigned)number;
	return 0;
}

static int parse_wrapper_fd(struct options *options, const char *text)
{
	char *end;
	long fd;

	errno = 0;
	fd = strtol(text, &end, 10);
	if (options->wrapper_count == MAX_WRAPPER_FDS || errno || end == text || *end != '=' ||
	    fd < 3 || fd > 255 || end[1] == '\0')
		return -1;
	options->wrapper_fds[options->wrapper_count].fd = (int)fd;
	options->wrapper_fds[options->wrapper_count].path = end + 1;
	options->wrapper_count++;
	return 0;
}

/* One option with its value at argv[*at]; -1 when it is none or wrong. */
static int parse_option(struct options *options, int argc, char **argv, int *at)
{
	const char *name = argv[*at];
	const char *value = *at + 1 < argc ? argv[*at + 1] : NULL;

	if (strcmp(name, "--no-compare") == 0)
		return options->no_compare = 1, 0;
	if (strcmp(name, "--verbose") == 0)
		return options->verbose = 1, 0;
	if (!value)
		return -1;
	(*at)++;
	if (strcmp(name, "--libdir") == 0)
		options->libdir = value;
	else if (strcmp(name, "--keep") == 0)
		options->keep = value;
	else if (strcmp(name, "--defaults") == 0)
		options->defaults = value;
	else if (strcmp(name, "--reasons") == 0)
		options->reasons = value;
	else if (strcmp(name, "--timeout") == 0)
		return parse_unsigned(value, &options->timeout);
	else if (strcmp(name, "--wrapper-fd") == 0)
		return parse_wrapper_fd(options, value);
	else if (strcmp(name, "--env") == 0) {
		if (options->extra_count == MAX_EXTRA_ENV ||
		    (value[0] != '-' && (!strchr(value, '=') || value[0] == '=')))
			return -1;
		options->extra_env[options->extra_count++] = value;
	} else if (strcmp(name, "--log") == 0) {
		if (strcmp(value, "stderr") == 0)
			options->log = LOG_STDERR;
		else if (strcmp(value, "syslog-dgram") == 0)
			options->log = LOG_SYSLOG_DGRAM;
		else if (strcmp(value, "syslog-stream") == 0)
			options->log = LOG_SYSLOG_STREAM;
		else
			return -1;
	} else
		return -1;
	return 0;
}

/* ---- the reading commands ---- */

static char *beside_or(const char *given, const char *cases_dir, const char *name)
{
	return given ? strdup(given) : case_beside(cases_dir, name);
}

static int command_list(const struct options *options, int argc, char **argv)
{
	struct case_strings names;
	int no_start = argc == 3 && strcmp(argv[2], "--no-start") == 0;

	(void)options;
	if (argc != 2 && !no_start)
		return usage();
	if (case_list(argv[0], argv[1], no_start, &names, stderr) != 0)
		return EXIT_UNMADE;
	for (size_t i = 0; i < names.count; i++)
		printf("%s\n", names.items[i]);
	case_strings_free(&names);
	return EXIT_PASS;
}

static int command_env_of(const struct options *options, int argc, char **argv)
{
	struct case_strings env;
	char *parent, *defaults;
	int failed;

	if (argc != 2)
		return usage();
	parent = case_parent(argv[0]);
	defaults = parent ? beside_or(options->defaults, parent, "defaults") : NULL;
	failed = !defaults || case_env(argv[0], defaults, argv[1], &env, stderr) != 0;
	for (size_t i = 0; !failed && i < env.count; i++)
		printf("%s\n", env.items[i]);
	if (!failed)
		case_strings_free(&env);
	free(parent);
	free(defaults);
	return failed ? EXIT_FAIL : EXIT_PASS;
}

static int command_stand_in(const struct options *options, int argc, char **argv, int check)
{
	char *parent, *reasons;
	int failed;

	if (argc != 1)
		return usage();
	parent = check ? strdup(argv[0]) : case_parent(argv[0]);
	reasons = parent ? beside_or(options->reasons, parent, "stand-in-reasons") : NULL;
	failed = !reasons ||
	    (check ? case_stand_in_check(argv[0], reasons, stderr)
	           : case_stand_in(argv[0], reasons, stdout, stderr)) != 0;
	free(parent);
	free(reasons);
	return failed ? EXIT_FAIL : EXIT_PASS;
}

/* ---- the case as this run takes it ---- */

struct run_case {
	const char *name;
	struct case_strings env;
	struct case_start start;
	struct case_text expected;
	struct case_text log;
	int status;
	char *body; /* the body file, or NULL for none */
	char work[64];
	char scratch[96];
	char dev[96];
};

static void remove_tree(const char *path)
{
	DIR *folder = opendir(path);
	struct dirent *entry;

	while (folder && (entry = readdir(folder))) {
		char inner[PATH_MAX];
		struct stat info;

		if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
			continue;
		snprintf(inner, sizeof inner, "%s/%s", path, entry->d_name);
		if (lstat(inner, &info) == 0 && S_ISDIR(info.st_mode))
			remove_tree(inner);
		else
			unlink(inner);
	}
	if (folder)
		closedir(folder);
	rmdir(path);
}

static int read_status(const char *case_dir, int *status)
{
	char path[PATH_MAX];
	struct case_text text;
	char *end;
	long value;

	snprintf(path, sizeof path, "%s/status", case_dir);
	if (case_read_file(path, 1, &text, stderr) != 0)
		return -1;
	errno = 0;
	value = text.size ? strtol(text.bytes, &end, 10) : 0;
	if (text.size && (errno || end == text.bytes || strspn(end, " \n") != strlen(end)))
		value = -1;
	case_text_free(&text);
	*status = (int)value;
	if (value < 0 || value > 255) {
		fprintf(stderr, "%s: no exit status\n", path);
		return -1;
	}
	return 0;
}

static const char *base_name(const char *path)
{
	static char name[256];
	size_t end = strlen(path);
	size_t start;

	while (end > 1 && path[end - 1] == '/')
		end--;
	start = end;
	while (start > 0 && path[start - 1] != '/')
		start--;
	snprintf(name, sizeof name, "%.*s", (int)(end - start), path + start);
	return name;
}

static int load_case(const struct options *options, struct run_case *run)
{
	char path[PATH_MAX];
	char *parent = case_parent(options->case_dir);
	char *defaults = parent ? beside_or(options->defaults, parent, "defaults") : NULL;
	int failed;

	run->name = base_name(options->case_dir);
	snprintf(run->scratch, sizeof run->scratch, "%s/scratch", run->work);
	snprintf(run->dev, sizeof run->dev, "%s/dev", run->work);
	failed = !defaults || mkdir(run->scratch, 0700) != 0 ||
	    case_env(options->case_dir, defaults, run->scratch, &run->env, stderr) != 0;
	free(parent);
	free(defaults);
	if (failed || case_start_read(options->case_dir, &run->start, stderr) != 0)
		return -1;
	snprintf(path, sizeof path, "%s/expected", options->case_dir);
	if (case_read_file(path, 0, &run->expected, stderr) != 0)
		return -1;
	snprintf(path, sizeof path, "%s/log", options->case_dir);
	if (case_read_file(path, 1, &run->log, stderr) != 0 ||
	    read_status(options->case_dir, &run->status) != 0)
		return -1;
	snprintf(path, sizeof path, "%s/body", options->case_dir);
	run->body = access(path, F_OK) == 0 ? strdup(path) : NULL;
	return 0;
}

/* The program's environment: the case's, ZV_LOG_STDERR removed where the
 * log goes to the system log, then --libdir and each --env. */
static char **program_env(const struct options *options, struct run_case *run)
{
	struct case_strings *env = &run->env;
	char **result;
	size_t count = 0;

	result = calloc(env->count + options->extra_count + 2, sizeof *result);
	if (!result)
		return NULL;
	for (size_t i = 0; i < env->count; i++) {
		const char *entry = env->items[i];
		int removed =
		    options->log != LOG_STDERR && strncmp(entry, "ZV_LOG_STDERR=", 14) == 0;

		for (size_t j = 0; j < options->extra_count; j++) {
			const char *extra = options->extra_env[j];
			size_t name = extra[0] == '-' ? strlen(extra + 1) : strcspn(extra, "=");
			const char *extra_name = extra[0] == '-' ? extra + 1 : extra;

			if (strncmp(entry, extra_name, name) == 0 && entry[name] == '=')
				removed = 1;
		}
		if (options->libdir && strncmp(entry, "LD_LIBRARY_PATH=", 16) == 0)
			removed = 1;
		if (!removed)
			result[count++] = env->items[i];
	}
	if (options->libdir) {
		size_t size = strlen(options->libdir) + 17;
		result[count] = malloc(size);
		if (result[count])
			snprintf(result[count++], size, "LD_LIBRARY_PATH=%s", options->libdir);
	}
	for (size_t j = 0; j < options->extra_count; j++)
		if (options->extra_env[j][0] != '-')
			result[count++] = (char *)options->extra_env[j];
	return result;
}

/* PROGRAM itself, or found in the runner's own PATH. */
static char *program_path(const char *program)
{
	const char *path = getenv("PATH");
	char candidate[PATH_MAX];

	if (strchr(program, '/'))
		return strdup(program);
	if (!path)
		path = "/usr/local/bin:/usr/bin:/bin";
	while (*path) {
		size_t length = strcspn(path, ":");
		struct stat info;

		snprintf(candidate, sizeof candidate, "%.*s/%s", (int)length, length ? path : ".",
		    program);
		if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode) &&
		    access(candidate, X_OK) == 0)
			return strdup(candidate);
		path += length + (path[length] == ':');
	}
	return NULL;
}

/* ---- the descriptors the program gets ---- */

struct plumbing {
	int child[3];    /* what becomes 0, 1, 2 in the program; -1 closed */
	int capture[3];  /* the runner's read ends: 1 and 2 read to their end */
	int held_reader; /* a full FIFO's reader, never read */
	int wrapper[MAX_WRAPPER_FDS];
	int report[2];         /* records from the helper, init and program */
	int control[2];        /* its write end closed: the init may end */
	int log_socket;        /* the receiver at DEV/log */
	int feed;              /* the write end of standard input's pipe, when it is one */
	struct case_text body; /* what feed is given */
	size_t fed;            /* how much of it */
};

static void plumbing_init(struct plumbing *plumbing)
{
	for (int i = 0; i < 3; i++)
		plumbing->child[i] = plumbing->capture[i] = -1;
	for (int i = 0; i < MAX_WRAPPER_FDS; i++)
		plumbing->wrapper[i] = -1;
	plumbing->held_reader = plumbing->log_socket = -1;
	plumbing->report[0] = plumbing->report[1] = -1;
	plumbing->control[0] = plumbing->control[1] = -1;
	plumbing->feed = -1;
	plumbing->body = (struct case_text){0};
	plumbing->fed = 0;
}

static void close_fd(int *fd)
{
	if (*fd >= 0)
		close(*fd);
	*fd = -1;
}

/* The runner's copies of what only the run's processes should hold. */
static void close_child_ends(struct plumbing *plumbing)
{
	for (int i = 0; i < 3; i++)
		close_fd(&plumbing->child[i]);
	for (int i = 0; i < MAX_WRAPPER_FDS; i++)
		close_fd(&plumbing->wrapper[i]);
	close_fd(&plumbing->report[1]);
	close_fd(&plumbing->control[0]);
}

/* A FIFO in the scratch folder, opened for writing with a reader held
 * open in *reader (so that the open does not wait). */
static int fifo_for_writing(const struct run_case *run, int fd, int *reader)
{
	char path[160];
	int writer;

	snprintf(path, sizeof path, "%s/pipe-%d", run->scratch, fd);
	if (mkfifo(path, 0600) != 0)
		return -1;
	*reader = open(path, O_RDWR | O_CLOEXEC);
	writer = *reader < 0 ? -1 : open(path, O_WRONLY | O_CLOEXEC);
	return writer;
}

/* Fills the pipe through an open of its own that does not block, so that
 * the program's descriptor keeps its flags. */
static void fill_fifo(const struct run_case *run, int fd)
{
	static const char filler[4096];
	char path[160];
	int writer;

	snprintf(path, sizeof path, "%s/pipe-%d", run->scratch, fd);
	writer = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	while (writer >= 0 && write(writer, filler, sizeof filler) > 0)
		continue;
	while (writer >= 0 && write(writer, filler, 1) > 0)
		continue;
	if (writer >= 0)
		close(writer);
}

static int output_plumbing(const struct run_case *run, struct plumbing *plumbing, int fd)
{
	int ends[2];
	int reader = -1;

	switch (run->start.fd[fd]) {
	case CASE_FD_AS_SERVED:
		if (pipe2(ends, O_CLOEXEC) != 0)
			return -1;
		plumbing->capture[fd] = ends[0];
		plumbing->child[fd] = ends[1];
		return 0;
	case CASE_FD_CLOSED:
		return 0;
	case CASE_FD_FULL:
		plumbing->child[fd] = open("/dev/full", O_WRONLY | O_CLOEXEC);
		return plumbing->child[fd] < 0 ? -1 : 0;
	case CASE_FD_PIPE_WITHOUT_READER:
		if (pipe2(ends, O_CLOEXEC) != 0)
			return -1;
		close(ends[0]);
		plumbing->child[fd] = ends[1];
		return 0;
	case CASE_FD_FIFO_WITHOUT_READER:
		plumbing->child[fd] = fifo_for_writing(run, fd, &reader);
		if (reader >= 0)
			close(reader);
		return plumbing->child[fd] < 0 ? -1 : 0;
	case CASE_FD_PIPE_FULL:
		plumbing->child[fd] = fifo_for_writing(run, fd, &plumbing->held_reader);
		if (plumbing->child[fd] < 0)
			return -1;
		fill_fifo(run, fd);
		return 0;
	case CASE_FD_IN_PARTS: /* standard input's alone */
	case CASE_FD_STALLS:
		break;
	}
	return -1;
}

static int bind_log_socket(const struct options *options, struct run_case *run,
    struct plumbing *plumbing)
{
	struct sockaddr_un address = {.sun_family = AF_UNIX};
	int type = options->log == LOG_SYSLOG_STREAM ? SOCK_STREAM : SOCK_DGRAM;
	char null_path[128];
	int null_file;

	snprintf(null_path, sizeof null_path, "%s/null", run->dev);
	if (mkdir(run->dev, 0755) != 0 ||
	    (null_file = open(null_path, O_CREAT | O_WRONLY | O_CLOEXEC, 0666)) < 0)
		return -1;
	close(null_file);
	if ((size_t)snprintf(address.sun_path, sizeof address.sun_path, "%s/log", run->dev) >=
	    sizeof address.sun_path)
		return -1;
	plumbing->log_socket = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (plumbing->log_socket < 0 ||
	    bind(plumbing->log_socket, (struct sockaddr *)&address, sizeof address) != 0 ||
	    (type == SOCK_STREAM && listen(plumbing->log_socket, 16) != 0))
		return -1;
	/* Room for every line of a run that logs much, read as it comes. */
	int room = 1 << 20;
	setsockopt(plumbing->log_socket, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
	chmod(address.sun_path, 0666);
	return 0;
}

static int set_up_plumbing(const struct options *options, struct run_case *run,
    struct plumbing *plumbing)
{
	plumbing_init(plumbing);
	if (run->start.fd[0] == CASE_FD_IN_PARTS || run->start.fd[0] == CASE_FD_STALLS) {
		int ends[2];
		const char *body = run->body ? run->body : "/dev/null";

		if (case_read_file(body, 1, &plumbing->body, stderr) != 0 ||
		    pipe2(ends, O_CLOEXEC) != 0)
			return -1;
		plumbing->child[0] = ends[0];
		plumbing->feed = ends[1];
	} else if (run->start.fd[0] != CASE_FD_CLOSED) {
		plumbing->child[0] =
		    open(run->body ? run->body : "/dev/null", O_RDONLY | O_CLOEXEC);
		if (plumbing->child[0] < 0)
			return -1;
	}
	if (output_plumbing(run, plumbing, 1) != 0 || output_plumbing(run, plumbing, 2) != 0)
		return -1;
	for (size_t i = 0; i < options->wrapper_count; i++) {
		plumbing->wrapper[i] = open(options->wrapper_fds[i].path,
		    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (plumbing->wrapper[i] < 0)
			return -1;
	}
	if (pipe2(plumbing->report, O_CLOEXEC) != 0 || pipe2(plumbing->control, O_CLOEXEC) != 0)
		return -1;
	if (options->log != LOG_STDERR && bind_log_socket(options, run, plumbing) != 0)
		return -1;
	return 0;
}

/* ---- the run's processes ---- */

static void report(int fd, const char *format, ...)
{
	char line[512];
	va_list arguments;
	int n;

	va_start(arguments, format);
	n = vsnprintf(line, sizeof line - 1, format, arguments);
	va_end(arguments);
	if (n < 0)
		return;
	if ((size_t)n > sizeof line - 2)
		n = sizeof line - 2;
	line[n] = '\n';
	if (write(fd, line, (size_t)n + 1) < 0)
		return;
}

/* Drops the rights as root: from the bounding set, and from the effective,
 * permitted and inheritable sets. */
static int drop_rights(const struct case_start *start)
{
	struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
	struct __user_cap_data_struct data[2];

	if (geteuid() != 0 || start->right_count == 0)
		return 0;
	if (syscall(SYS_capget, &header, data) != 0)
		return -1;
	for (size_t i = 0; i < start->right_count; i++) {
		int right = start->rights[i];
		uint32_t bit = 1u << (right % 32);

		if (prctl(PR_CAPBSET_DROP, right, 0, 0, 0) != 0)
			return -1;
		data[right / 32].effective &= ~bit;
		data[right / 32].permitted &= ~bit;
		data[right / 32].inheritable &= ~bit;
	}
	return syscall(SYS_capset, &header, data) == 0 ? 0 : -1;
}

static int apply_limits(const struct case_start *start)
{
	for (size_t i = 0; i < start->limit_count; i++) {
		struct rlimit limit;

		if (getrlimit(start->limits[i].resource, &limit) != 0)
			return -1;
		limit.rlim_cur = (rlim_t)start->limits[i].soft;
		if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
			limit.rlim_max = limit.rlim_cur;
		if (setrlimit(start->limits[i].resource, &limit) != 0)
			return -1;
	}
	return 0;
}

static void apply_signals(const struct case_start *start)
{
	sigset_t none;

	for (int number = 1; number < NSIG; number++)
		signal(number, SIG_DFL);
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, NULL);
	for (size_t i = 0; i < start->signal_count; i++)
		signal(start->signals[i].number,
		    start->signals[i].disposition == CASE_SIGNAL_IGNORED ? SIG_IGN : SIG_DFL);
}

/* from as descriptor to, open across exec: dup2 leaves a descriptor that
 * already has the number as it is, close-on-exec included. */
static int hand_over(int from, int to)
{
	if (from == to)
		return fcntl(to, F_SETFD, 0);
	return dup2(from, to) == to ? 0 : -1;
}

/* In the program's process: its descriptors, signals, limits and rights as
 * the start lines say, then the program. */
static void start_program(const struct options *options, const struct run_case *run,
    const struct plumbing *plumbing, const char *path, char **env)
{
	int to = plumbing->report[1];

	apply_signals(&run->start);
	for (int fd = 0; fd < 3; fd++) {
		if (plumbing->child[fd] < 0)
			close(fd);
		else if (hand_over(plumbing->child[fd], fd) != 0) {
			report(to, "error descriptor %d cannot be set: %s", fd, strerror(errno));
			_exit(127);
		}
	}
	for (size_t i = 0; i < options->wrapper_count; i++)
		if (hand_over(plumbing->wrapper[i], options->wrapper_fds[i].fd) != 0) {
			report(to, "error descriptor %d cannot be set: %s",
			    options->wrapper_fds[i].fd, strerror(errno));
			_exit(127);
		}
	if (apply_limits(&run->start) != 0 || drop_rights(&run->start) != 0) {
		report(to, "error the start's limits or rights cannot be set: %s", strerror(errno));
		_exit(127);
	}
	execve(path, options->program, env);
	report(to, "error %s cannot be run: %s", path, strerror(errno));
	_exit(127);
}

/* In the init: the program, its end told to the runner, then a wait until
 * the runner lets go (the control pipe's end); its exit ends the rest. */
static void run_init(const struct options *options, const struct run_case *run,
    struct plumbing *plumbing, const char *path, char **env)
{
	int status;
	pid_t program;
	char byte;

	/* A runner that is killed (a test's own timeout) ends its run too. */
	prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
	setpgid(0, 0);
	program = fork();
	if (program == 0)
		start_program(options, run, plumbing, path, env);
	if (program < 0) {
		report(plumbing->report[1], "error fork: %s", strerror(errno));
		_exit(0);
	}
	for (int fd = 0; fd < 3; fd++)
		close_fd(&plumbing->child[fd]);
	for (int i = 0; i < MAX_WRAPPER_FDS; i++)
		close_fd(&plumbing->wrapper[i]);
	while (waitpid(program, &status, 0) < 0)
		if (errno != EINTR) {
			report(plumbing->report[1], "error wait: %s", strerror(errno));
			_exit(0);
		}
	report(plumbing->report[1], "status %d", status);
	while (read(plumbing->control[0], &byte, 1) != 0 && (errno == EINTR || errno == 0))
		continue;
	_exit(0);
}

static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	ssize_t written = fd < 0 ? -1 : write(fd, text, strlen(text));

	if (fd >= 0)
		close(fd);
	return written == (ssize_t)strlen(text) ? 0 : -1;
}

/* A user namespace that maps this user to itself only: the program keeps
 * its user and, once it has exec'd, no rights of the namespace's. */
static int enter_user_namespace(void)
{
	char map[64];
	uid_t uid = geteuid();
	gid_t gid = getegid();

	if (unshare(CLONE_NEWUSER) != 0)
		return -1;
	snprintf(map, sizeof map, "%u %u 1\n", (unsigned)uid, (unsigned)uid);
	if (write_file("/proc/self/uid_map", map) != 0)
		return -1;
	write_file("/proc/self/setgroups", "deny\n");
	snprintf(map, sizeof map, "%u %u 1\n", (unsigned)gid, (unsigned)gid);
	return write_file("/proc/self/gid_map", map);
}

/* The line of a file that starts with prefix, the rest of it in value. */
static int line_after(const char *path, const char *prefix, char *value, size_t size)
{
	FILE *file = fopen(path, "re");
	char line[PATH_MAX];
	int found = 0;

	while (file && !found && fgets(line, sizeof line, file))
		if (strncmp(line, prefix, strlen(prefix)) == 0) {
			snprintf(value, size, "%s", line + strlen(prefix));
			value[strcspn(value, "\n")] = '\0';
			found = 1;
		}
	if (file)
		fclose(file);
	return found ? 0 : -1;
}

/* Where the unified cgroup hierarchy is mounted: the mount point of the
 * mountinfo line whose file system is cgroup2. */
static int cgroup_mount(char *mount_point, size_t size)
{
	FILE *file = fopen("/proc/self/mountinfo", "re");
	char line[PATH_MAX];
	int found = 0;

	while (file && !found && fgets(line, sizeof line, file)) {
		char point[PATH_MAX];

		if (strstr(line, " - cgroup2 ") &&
		    sscanf(line, "%*s %*s %*s %*s %4095s", point) == 1) {
			snprintf(mount_point, size, "%s", point);
			found = 1;
		}
	}
	if (file)
		fclose(file);
	return found ? 0 : -1;
}

/* A cgroup of the run's own below this process's, which this process
 * joins: everything it starts stays in it, a child that calls setsid too.
 * Its path in group. */
static int join_cgroup(char *group, size_t size)
{
	char mount_point[PATH_MAX], own[PATH_MAX], procs[PATH_MAX + 16], pid[32];

	if (cgroup_mount(mount_point, sizeof mount_point) != 0 ||
	    line_after("/proc/self/cgroup", "0::", own, sizeof own) != 0)
		return -1;
	if ((size_t)snprintf(group, size, "%s%s/case-run-%d", mount_point,
	        strcmp(own, "/") == 0 ? "" : own, (int)getpid()) >= size ||
	    mkdir(group, 0755) != 0)
		return -1;
	snprintf(procs, sizeof procs, "%s/cgroup.procs", group);
	snprintf(pid, sizeof pid, "%d\n", (int)getpid());
	if (write_file(procs, pid) != 0) {
		rmdir(group);
		return -1;
	}
	return 0;
}

/* In the helper: the containment, then the init. */
static void run_helper(const struct options *options, const struct run_case *run,
    struct plumbing *plumbing, const char *path, char **env)
{
	int to = plumbing->report[1];
	int flags = CLONE_NEWPID | (options->log != LOG_STDERR ? CLONE_NEWNS : 0);
	int contained, first_error;
	char group[PATH_MAX];
	pid_t init;

	/* Only the runner reads the run's outputs and log, and feeds its input. */
	close_fd(&plumbing->feed);
	for (int fd = 1; fd <= 2; fd++)
		close_fd(&plumbing->capture[fd]);
	close_fd(&plumbing->held_reader);
	close_fd(&plumbing->log_socket);
	close_fd(&plumbing->report[0]);
	close_fd(&plumbing->control[1]);
	contained = unshare(flags) == 0;
	first_error = errno;

	if (!contained && geteuid() != 0)
		contained = enter_user_namespace() == 0 && unshare(flags) == 0;
	if (!contained && options->log != LOG_STDERR) {
		report(to,
		    "skip no private mount namespace here (unshare: %s): the log cannot go "
		    "to a receiver of the run's own",
		    strerror(first_error));
		_exit(0);
	}
	/* /dev is the run's folder, holding the receiver's socket and the real
	 * /dev/null. */
	if (options->log != LOG_STDERR && private_dev_mount(run->dev, NULL, 1) != 0) {
		report(to,
		    "skip no private /dev here (mount: %s): the log cannot go to a "
		    "receiver of the run's own",
		    strerror(errno));
		_exit(0);
	}
	if (contained)
		report(to, "containment pid namespace");
	else if (join_cgroup(group, sizeof group) == 0) {
		report(to, "cgroup %s", group);
		report(to, "containment cgroup");
	} else
		report(to,
		    "containment process group only: no PID namespace (unshare: %s) and no "
		    "cgroup of its own here, so a process that leaves the group outlives the "
		    "run unless it holds an output",
		    strerror(first_error));
	init = fork();
	if (init == 0)
		run_init(options, run, plumbing, path, env);
	if (init < 0) {
		report(to, "error fork: %s", strerror(errno));
		_exit(0);
	}
	report(to, "init %d%s", (int)init, contained ? "" : " group");
	close_child_ends(plumbing);
	while (waitpid(init, NULL, 0) < 0 && errno == EINTR)
		continue;
	_exit(0);
}

/* ---- what the runner sees of the run ---- */

struct connection {
	int fd;
	struct buffer bytes;
};

struct outcome {
	struct buffer out;
	struct buffer err;
	struct buffer received; /* the log lines as they came, one a line */
	struct buffer reports;
	struct buffer held;      /* what held an output open, one a line */
	struct buffer held_note; /* the same, for the verdict */
	char containment[256];
	char error[512];
	char skip[512];
	int ended;
	int wait_status;
	int timed_out;
	long long elapsed_ms;
	pid_t init;
	int init_group;        /* no namespace holds the run */
	char cgroup[PATH_MAX]; /* the run's cgroup, if it has one */
	struct connection connections[MAX_CONNECTIONS];
	size_t connection_count;
};

static void read_reports(struct outcome *outcome)
{
	char *line = outcome->reports.bytes;
	char *end;

	while (line && (end = strchr(line, '\n'))) {
		*end = '\0';
		if (strncmp(line, "status ", 7) == 0) {
			outcome->wait_status = atoi(line + 7);
			outcome->ended = 1;
		} else if (strncmp(line, "init ", 5) == 0) {
			outcome->init = (pid_t)atoi(line + 5);
			outcome->init_group = strstr(line, " group") != NULL;
		} else if (strncmp(line, "containment ", 12) == 0)
			snprintf(outcome->containment, sizeof outcome->containment, "%s",
			    line + 12);
		else if (strncmp(line, "cgroup ", 7) == 0)
			snprintf(outcome->cgroup, sizeof outcome->cgroup, "%s", line + 7);
		else if (strncmp(line, "error ", 6) == 0)
			snprintf(outcome->error, sizeof outcome->error, "%s", line + 6);
		else if (strncmp(line, "skip ", 5) == 0)
			snprintf(outcome->skip, sizeof outcome->skip, "%s", line + 5);
		line = end + 1;
	}
	if (line && line != outcome->reports.bytes) {
		size_t rest = strlen(line);
		memmove(outcome->reports.bytes, line, rest + 1);
		outcome->reports.size = rest;
	}
}

/* Reads what is there; 0 at the end (the descriptor closed), 1 else. */
static int read_some(int *fd, struct buffer *into)
{
	char bytes[65536];
	ssize_t n = read(*fd, bytes, sizeof bytes);

	if (n > 0) {
		buffer_add(into, bytes, (size_t)n);
		return 1;
	}
	if (n < 0 && (errno == EINTR || errno == EAGAIN))
		return 1;
	close_fd(fd);
	return 0;
}

/* The frames of a stream connection: each ends with a NUL byte. */
static void frames_of(struct buffer *received, struct buffer *bytes, int ended)
{
	size_t start = 0;

	for (char *nul; bytes->size > start &&
	     (nul = memchr(bytes->bytes + start, '\0', bytes->size - start));) {
		size_t length = (size_t)(nul - (bytes->bytes + start));
		buffer_add(received, bytes->bytes + start, length);
		buffer_add(received, "\n", 1);
		start += length + 1;
	}
	if (ended && bytes->size > start) {
		buffer_add(received, bytes->bytes + start, bytes->size - start);
		buffer_add(received, " (not ended by a NUL)\n", 22);
		start = bytes->size;
	}
	memmove(bytes->bytes, bytes->bytes + start, bytes->size - start);
	bytes->size -= start;
}

static void receive_log(const struct options *options, struct plumbing *plumbing,
    struct outcome *outcome)
{
	char bytes[65536];
	ssize_t n;
	int connection;

	if (options->log == LOG_SYSLOG_DGRAM) {
		while ((n = recv(plumbing->log_socket, bytes, sizeof bytes, MSG_DONTWAIT)) >= 0) {
			buffer_add(&outcome->received, bytes, (size_t)n);
			buffer_add(&outcome->received, "\n", 1);
		}
		return;
	}
	while (outcome->connection_count < MAX_CONNECTIONS &&
	    (connection =
	            accept4(plumbing->log_socket, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
		struct connection *slot = &outcome->connections[outcome->connection_count++];
		memset(slot, 0, sizeof *slot);
		slot->fd = connection;
	}
}

static void read_connections(struct outcome *outcome, int until_end)
{
	for (size_t i = 0; i < outcome->connection_count; i++) {
		struct connection *slot = &outcome->connections[i];
		int open = slot->fd >= 0;

		while (slot->fd >= 0 && read_some(&slot->fd, &slot->bytes) && until_end) {
			struct pollfd wait_for = {slot->fd, POLLIN, 0};
			if (poll(&wait_for, 1, 1000) <= 0)
				break;
		}
		if (open)
			frames_of(&outcome->received, &slot->bytes, slot->fd < 0);
	}
}

/* Whether the process's descriptor is open for writing (its fdinfo's
 * flags); a reader keeps no output from ending. */
static int opened_for_writing(int pid, const char *fd)
{
	char path[400], line[128];
	FILE *info;
	int writing = 1;

	snprintf(path, sizeof path, "/proc/%d/fdinfo/%s", pid, fd);
	info = fopen(path, "re");
	while (info && fgets(line, sizeof line, info))
		if (strncmp(line, "flags:", 6) == 0)
			writing = (strtoul(line + 6, NULL, 8) & O_ACCMODE) != O_RDONLY;
	if (info)
		fclose(info);
	return writing;
}

/* The processes other than this one that hold the pipe whose read end is
 * fd, found through /proc's descriptor links; each "PID N (name)". */
static void find_holders(int fd, struct buffer *names, pid_t *pids, size_t *count)
{
	struct stat pipe_info;
	char wanted[64];
	DIR *processes = opendir("/proc");
	struct dirent *process;

	*count = 0;
	if (fstat(fd, &pipe_info) != 0 || !processes) {
		if (processes)
			closedir(processes);
		return;
	}
	snprintf(wanted, sizeof wanted, "pipe:[%lu]", (unsigned long)pipe_info.st_ino);
	while ((process = readdir(processes)) && *count < MAX_HOLDERS) {
		char path[64];
		DIR *fds;
		struct dirent *entry;
		pid_t pid = (pid_t)atoi(process->d_name);
		int holds = 0;

		if (pid <= 0 || pid == getpid())
			continue;
		snprintf(path, sizeof path, "/proc/%d/fd", (int)pid);
		fds = opendir(path);
		while (fds && !holds && (entry = readdir(fds))) {
			char link[400], target[128];
			ssize_t n;

			snprintf(link, sizeof link, "%s/%s", path, entry->d_name);
			n = readlink(link, target, sizeof target - 1);
			holds = n > 0 && (target[n] = '\0', strcmp(target, wanted) == 0) &&
			    opened_for_writing((int)pid, entry->d_name);
		}
		if (fds)
			closedir(fds);
		if (holds) {
			char comm[64] = "?";
			FILE *file;

			snprintf(path, sizeof path, "/proc/%d/comm", (int)pid);
			if ((file = fopen(path, "re")) && fgets(comm, sizeof comm, file))
				comm[strcspn(comm, "\n")] = '\0';
			if (file)
				fclose(file);
			buffer_printf(names, "%sPID %d (%s)", *count ? ", " : "", (int)pid, comm);
			pids[(*count)++] = pid;
		}
	}
	closedir(processes);
}

/* An output still open after the program's exit: who holds it. */
static void note_holders(struct plumbing *plumbing, struct outcome *outcome, pid_t *pids,
    size_t *pid_count)
{
	static const char *const WHAT[] = {NULL, "standard output", "standard error"};

	for (int fd = 1; fd <= 2; fd++) {
		struct buffer names = {0};
		size_t count = 0;

		if (plumbing->capture[fd] < 0)
			continue;
		find_holders(plumbing->capture[fd], &names, pids + *pid_count, &count);
		*pid_count += count;
		buffer_printf(&outcome->held, "%s: %s\n", WHAT[fd],
		    count ? buffer_text(&names) : "a process not found");
		buffer_printf(&outcome->held_note, "%s%s held open after exit by %s",
		    outcome->held_note.size ? "; " : "", WHAT[fd],
		    count ? buffer_text(&names) : "a process not found");
		free(names.bytes);
	}
}

/* Kills every process of the cgroup: at once where the kernel can
 * (cgroup.kill), else each one listed, until none is. */
static void kill_cgroup(const char *group)
{
	char path[PATH_MAX + 16], line[32];

	snprintf(path, sizeof path, "%s/cgroup.kill", group);
	if (write_file(path, "1\n") == 0)
		return;
	snprintf(path, sizeof path, "%s/cgroup.procs", group);
	for (int round = 0, left = 1; left && round < 100; round++) {
		FILE *procs = fopen(path, "re");

		left = 0;
		while (procs && fgets(line, sizeof line, procs)) {
			kill((pid_t)atoi(line), SIGKILL);
			left = 1;
		}
		if (procs)
			fclose(procs);
	}
}

/* Removes the run's cgroup once the last of its processes has gone. */
static void remove_cgroup(const char *group)
{
	struct timespec pause = {0, 10 * 1000 * 1000};

	for (int tries = 0; tries < 200 && rmdir(group) != 0 && errno == EBUSY; tries++)
		nanosleep(&pause, NULL);
}

/* Ends whatever of the run is left: the init's exit ends a namespace; a
 * cgroup's processes are killed; a process group only is killed, and so is
 * each holder found. */
static void end_run(struct plumbing *plumbing, struct outcome *outcome, const pid_t *pids,
    size_t pid_count)
{
	close_fd(&plumbing->control[1]);
	close_fd(&plumbing->feed);
	if (outcome->cgroup[0])
		kill_cgroup(outcome->cgroup);
	if (outcome->init > 0 && outcome->init_group)
		kill(-outcome->init, SIGKILL);
	if (outcome->init > 0)
		kill(outcome->init, SIGKILL);
	for (size_t i = 0; i < pid_count; i++)
		kill(pids[i], SIGKILL);
}

static int poll_once(struct plumbing *plumbing, struct outcome *outcome,
    const struct options *options, int timeout_ms)
{
	struct pollfd fds[4 + MAX_CONNECTIONS];
	int *owners[4 + MAX_CONNECTIONS];
	struct buffer *into[4 + MAX_CONNECTIONS];
	nfds_t count = 0;
	int *sources[] = {&plumbing->report[0], &plumbing->capture[1], &plumbing->capture[2]};
	struct buffer *targets[] = {&outcome->reports, &outcome->out, &outcome->err};

	for (int i = 0; i < 3; i++)
		if (*sources[i] >= 0) {
			fds[count] = (struct pollfd){*sources[i], POLLIN, 0};
			owners[count] = sources[i];
			into[count++] = targets[i];
		}
	for (size_t i = 0; i < outcome->connection_count; i++)
		if (outcome->connections[i].fd >= 0) {
			fds[count] = (struct pollfd){outcome->connections[i].fd, POLLIN, 0};
			owners[count] = &outcome->connections[i].fd;
			into[count++] = &outcome->connections[i].bytes;
		}
	if (plumbing->log_socket >= 0) {
		fds[count] = (struct pollfd){plumbing->log_socket, POLLIN, 0};
		owners[count] = NULL;
		into[count++] = NULL;
	}
	if (poll(fds, count, timeout_ms) < 0)
		return errno == EINTR ? 0 : -1;
	for (nfds_t i = 0; i < count; i++) {
		if (!fds[i].revents)
			continue;
		if (owners[i])
			read_some(owners[i], into[i]);
		else
			receive_log(options, plumbing, outcome);
	}
	read_reports(outcome);
	read_connections(outcome, 0);
	return 0;
}

static int outputs_open(const struct plumbing *plumbing)
{
	return plumbing->capture[1] >= 0 || plumbing->capture[2] >= 0;
}

/* Standard input as a slow client gives it: up to its first half at once
 * (stalls: all of it, the pipe then held open until the run ends); the
 * rest, and the pipe's end, with feed_rest.  A body is no larger than a
 * pipe takes at once; a program gone before its input is no reason for the
 * runner to end, so SIGPIPE is set aside while it writes. */
static void feed_first(const struct run_case *run, struct plumbing *plumbing)
{
	size_t first = plumbing->body.size;
	void (*was)(int) = signal(SIGPIPE, SIG_IGN);
	ssize_t n = 0;

	if (run->start.fd[0] == CASE_FD_IN_PARTS)
		first /= 2;
	if (plumbing->feed >= 0 && first > 0)
		n = write(plumbing->feed, plumbing->body.bytes, first);
	signal(SIGPIPE, was);
	plumbing->fed = n > 0 ? (size_t)n : 0;
}

static void feed_rest(struct plumbing *plumbing)
{
	size_t left = plumbing->body.size - plumbing->fed;
	void (*was)(int) = signal(SIGPIPE, SIG_IGN);

	if (plumbing->feed >= 0 && left > 0 &&
	    write(plumbing->feed, plumbing->body.bytes + plumbing->fed, left) < 0)
		plumbing->fed = plumbing->body.size;
	signal(SIGPIPE, was);
	close_fd(&plumbing->feed);
}

/* Forks the helper and watches the run to its end: its status, its outputs
 * read to their end, its log; the bound, and the grace after the exit. */
static int watch_run(const struct options *options, unsigned bound, struct run_case *run,
    struct plumbing *plumbing, const char *path, char **env, struct outcome *outcome)
{
	long long started = now_ms();
	long long deadline = started + (long long)bound * 1000;
	long long grace_end = 0;
	long long rest_at;
	pid_t holders[2 * MAX_HOLDERS];
	size_t holder_count = 0;
	pid_t runner = getpid();
	pid_t helper;

	fflush(NULL);
	helper = fork();
	if (helper == 0) {
		if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != runner)
			_exit(0);
		run_helper(options, run, plumbing, path, env);
	}
	if (helper < 0)
		return -1;
	close_child_ends(plumbing);
	feed_first(run, plumbing);
	rest_at = run->start.fd[0] == CASE_FD_IN_PARTS ? started + run->start.stdin_gap_ms : 0;
	for (;;) {
		long long now = now_ms();
		long long until = outcome->ended ? grace_end : deadline;

		if (rest_at > 0 && now >= rest_at) {
			feed_rest(plumbing);
			rest_at = 0;
		}
		if (rest_at > 0 && rest_at < until)
			until = rest_at;

		if (!outcome->ended && now >= deadline) {
			outcome->timed_out = 1;
			break;
		}
		if (outcome->ended && grace_end == 0) {
			outcome->elapsed_ms = now - started;
			grace_end = now + HELD_GRACE_MS;
			continue;
		}
		if (outcome->ended && !outputs_open(plumbing))
			break;
		if (outcome->ended && now >= grace_end) {
			note_holders(plumbing, outcome, holders, &holder_count);
			break;
		}
		if (plumbing->report[0] < 0 && !outcome->ended)
			break; /* the helper or init ended without a status */
		if (poll_once(plumbing, outcome, options, (int)(until - now)) != 0)
			break;
	}
	if (outcome->timed_out)
		outcome->elapsed_ms = now_ms() - started;
	end_run(plumbing, outcome, holders, holder_count);
	while (waitpid(helper, NULL, 0) < 0 && errno == EINTR)
		continue;
	if (outcome->cgroup[0])
		remove_cgroup(outcome->cgroup);
	/* What is left: outputs to their end, the reports, the log. */
	for (long long stop = now_ms() + HELD_GRACE_MS;
	     (outputs_open(plumbing) || plumbing->report[0] >= 0) && now_ms() < stop;)
		poll_once(plumbing, outcome, options, 100);
	read_reports(outcome);
	if (plumbing->log_socket >= 0)
		receive_log(options, plumbing, outcome);
	read_connections(outcome, 1);
	return 0;
}

/* ---- the verdict ---- */

/* Shows text as cat -A does: control characters as ^X, other bytes above
 * 127 as M-, each line's end as $. */
static void show_visible(FILE *to, const char *prefix, const char *line, size_t size, int ended)
{
	fputs(prefix, to);
	for (size_t i = 0; i < size; i++) {
		unsigned char byte = (unsigned char)line[i];

		if (byte >= 128) {
			fputs("M-", to);
			byte -= 128;
		}
		if (byte == '\t' || (byte >= 32 && byte < 127))
			fputc(byte == '\t' ? '^' : byte, to);
		else
			fprintf(to, "^%c", byte == 127 ? '?' : byte + 64);
		if (byte == '\t')
			fputc('I', to);
	}
	fputs(ended ? "$\n" : "\n", to);
}

struct lines {
	const char *starts[1 << 14];
	size_t sizes[1 << 14];
	size_t count;
};

static void split_lines(const char *text, size_t size, struct lines *lines)
{
	size_t start = 0;

	lines->count = 0;
	while (start < size && lines->count < sizeof lines->sizes / sizeof *lines->sizes) {
		const char *end = memchr(text + start, '\n', size - start);
		size_t length = end ? (size_t)(end - (text + start)) + 1 : size - start;

		lines->starts[lines->count] = text + start;
		lines->sizes[lines->count++] = length;
		start += length;
	}
}

static int same_line(const struct lines *a, size_t i, const struct lines *b, size_t j)
{
	return a->sizes[i] == b->sizes[j] && memcmp(a->starts[i], b->starts[j], a->sizes[i]) == 0;
}

/* The lines that differ between expected and actual, between the lines
 * they start and end with alike. */
static void show_difference(const char *what, const char *expected, size_t expected_size,
    const char *actual, size_t actual_size)
{
	static struct lines a, b;
	size_t head = 0, tail = 0, shown = 0;

	split_lines(expected, expected_size, &a);
	split_lines(actual, actual_size, &b);
	while (head < a.count && head < b.count && same_line(&a, head, &b, head))
		head++;
	while (tail < a.count - head && tail < b.count - head &&
	    same_line(&a, a.count - 1 - tail, &b, b.count - 1 - tail))
		tail++;
	printf("%s differs (- expected, + actual), from line %zu:\n", what, head + 1);
	for (size_t i = head; i < a.count - tail && shown < DIFF_LINES; i++, shown++)
		show_visible(stdout, "-", a.starts[i],
		    a.sizes[i] - (a.starts[i][a.sizes[i] - 1] == '\n'),
		    a.starts[i][a.sizes[i] - 1] == '\n');
	for (size_t i = head; i < b.count - tail && shown < DIFF_LINES; i++, shown++)
		show_visible(stdout, "+", b.starts[i],
		    b.sizes[i] - (b.starts[i][b.sizes[i] - 1] == '\n'),
		    b.starts[i][b.sizes[i] - 1] == '\n');
}

/* The log as standard error gets it: each line's text, its <PRI> gone. */
static void log_as_text(const struct case_text *log, struct buffer *text)
{
	struct lines *lines = calloc(1, sizeof *lines);

	if (!lines)
		return;
	split_lines(log->bytes, log->size, lines);
	for (size_t i = 0; i < lines->count; i++) {
		const char *line = lines->starts[i];
		size_t digits = line[0] == '<' ? strspn(line + 1, "0123456789") : 0;
		size_t skip = digits && line[1 + digits] == '>' ? digits + 2 : 0;

		buffer_add(text, line + skip, lines->sizes[i] - skip);
	}
	free(lines);
	buffer_add(text, "", 0);
}

/* One received line framed "<PRI>Mmm dd hh:mm:ss vindle2.cgi[PID]: text":
 * its priority and text appended to log; -1 when it is not framed so. */
static int unframe(const char *line, size_t size, struct buffer *log)
{
	static const char IDENT[] = "vindle2.cgi[";
	size_t digits = size > 1 && line[0] == '<' ? strspn(line + 1, "0123456789") : 0;
	const char *stamp = line + digits + 2;
	const char *ident = stamp + 16;
	const char *pid, *end = line + size;
	int stamped;

	if (!digits || line[digits + 1] != '>' || end - stamp < 16 + (long)sizeof IDENT)
		return -1;
	stamped = stamp[0] >= 'A' && stamp[0] <= 'Z' && stamp[1] >= 'a' && stamp[1] <= 'z' &&
	    stamp[2] >= 'a' && stamp[2] <= 'z' && stamp[3] == ' ' &&
	    (stamp[4] == ' ' || (stamp[4] >= '0' && stamp[4] <= '9')) && stamp[5] >= '0' &&
	    stamp[5] <= '9' && stamp[6] == ' ' && stamp[9] == ':' && stamp[12] == ':' &&
	    stamp[15] == ' ';
	for (int i = 7; stamped && i < 15; i++)
		stamped = i == 9 || i == 12 || (stamp[i] >= '0' && stamp[i] <= '9');
	if (!stamped || memcmp(ident, IDENT, sizeof IDENT - 1) != 0)
		return -1;
	pid = ident + sizeof IDENT - 1;
	digits = 0;
	while (pid + digits < end && pid[digits] >= '0' && pid[digits] <= '9')
		digits++;
	if (!digits || end - (pid + digits) < 3 || memcmp(pid + digits, "]: ", 3) != 0)
		return -1;
	buffer_add(log, line, (size_t)(stamp - line));
	buffer_add(log, pid + digits + 3, (size_t)(end - (pid + digits + 3)));
	buffer_add(log, "\n", 1);
	return 0;
}

static int same_bytes(const char *a, size_t a_size, const char *b, size_t b_size)
{
	return a_size == b_size && memcmp(a, b, a_size) == 0;
}

static void add_reason(struct buffer *reasons, const char *format, ...)
{
	char text[1024];
	va_list arguments;

	va_start(arguments, format);
	vsnprintf(text, sizeof text, format, arguments);
	va_end(arguments);
	buffer_printf(reasons, "%s%s", reasons->size ? "; " : "", text);
}

static void status_text(const struct outcome *outcome, char *text, size_t size)
{
	if (!outcome->ended)
		snprintf(text, size, "signal %d", SIGKILL);
	else if (WIFSIGNALED(outcome->wait_status))
		snprintf(text, size, "signal %d", WTERMSIG(outcome->wait_status));
	else
		snprintf(text, size, "exit %d", WEXITSTATUS(outcome->wait_status));
}

/* The log lines the run sent, unframed; whether any was not framed. */
static int received_log(const struct outcome *outcome, struct buffer *log)
{
	struct lines *lines = calloc(1, sizeof *lines);
	int unframed = 0;

	buffer_add(log, "", 0);
	if (!lines)
		return 1;
	split_lines(buffer_text(&outcome->received), outcome->received.size, lines);
	for (size_t i = 0; i < lines->count; i++)
		if (unframe(lines->starts[i], lines->sizes[i] - 1, log) != 0)
			unframed = 1;
	free(lines);
	return unframed;
}

static void judge(const struct options *options, const struct run_case *run,
    const struct outcome *outcome, unsigned bound, struct buffer *reasons)
{
	struct buffer log = {0};
	int shell_status;

	if (outcome->timed_out) {
		add_reason(reasons, "no exit within %u s", bound);
		return;
	}
	shell_status = WIFSIGNALED(outcome->wait_status) ? 128 + WTERMSIG(outcome->wait_status)
	                                                 : WEXITSTATUS(outcome->wait_status);
	if (shell_status != run->status && WIFSIGNALED(outcome->wait_status))
		add_reason(reasons, "signal %d (status %d), expected %d",
		    WTERMSIG(outcome->wait_status), shell_status, run->status);
	else if (shell_status != run->status)
		add_reason(reasons, "exit status %d, expected %d", shell_status, run->status);
	if (!same_bytes(buffer_text(&outcome->out), outcome->out.size, run->expected.bytes,
	        run->expected.size))
		add_reason(reasons, "standard output differs");
	if (options->log == LOG_STDERR) {
		log_as_text(&run->log, &log);
		if (!same_bytes(buffer_text(&outcome->err), outcome->err.size, buffer_text(&log),
		        log.size))
			add_reason(reasons, "the log differs");
	} else {
		if (received_log(outcome, &log))
			add_reason(reasons,
			    "a log line is not framed as <PRI>Mmm dd hh:mm:ss "
			    "vindle2.cgi[PID]: text");
		if (!same_bytes(buffer_text(&log), log.size, run->log.bytes, run->log.size))
			add_reason(reasons, "the log differs");
	}
	free(log.bytes);
}

static void show_file(const char *title, const char *path)
{
	struct case_text text;

	if (case_read_file(path, 1, &text, stderr) != 0 || text.size == 0) {
		case_text_free(&text);
		return;
	}
	printf("%s (%s):\n", title, path);
	fwrite(text.bytes, 1, text.size, stdout);
	case_text_free(&text);
}

static void show_details(const struct options *options, const struct run_case *run,
    const struct outcome *outcome)
{
	struct buffer log = {0};

	if (!same_bytes(buffer_text(&outcome->out), outcome->out.size, run->expected.bytes,
	        run->expected.size))
		show_difference("standard output", run->expected.bytes, run->expected.size,
		    buffer_text(&outcome->out), outcome->out.size);
	if (options->log == LOG_STDERR) {
		log_as_text(&run->log, &log);
		if (!same_bytes(buffer_text(&outcome->err), outcome->err.size, buffer_text(&log),
		        log.size))
			show_difference("the log on standard error", buffer_text(&log), log.size,
			    buffer_text(&outcome->err), outcome->err.size);
	} else {
		received_log(outcome, &log);
		if (!same_bytes(buffer_text(&log), log.size, run->log.bytes, run->log.size)) {
			show_difference("the system log", run->log.bytes, run->log.size,
			    buffer_text(&log), log.size);
			printf("received:\n");
			fwrite(buffer_text(&outcome->received), 1, outcome->received.size, stdout);
		}
		if (outcome->err.size) {
			printf("standard error:\n");
			fwrite(buffer_text(&outcome->err), 1, outcome->err.size, stdout);
		}
	}
	for (size_t i = 0; i < options->wrapper_count; i++)
		show_file("the wrapper's descriptor", options->wrapper_fds[i].path);
	free(log.bytes);
}

static int keep_file(const char *folder, const char *name, const char *bytes, size_t size)
{
	char path[PATH_MAX];
	FILE *file;
	int failed;

	snprintf(path, sizeof path, "%s/%s", folder, name);
	file = fopen(path, "wb");
	if (!file)
		return -1;
	failed = fwrite(bytes, 1, size, file) != size;
	return fclose(file) != 0 || failed ? -1 : 0;
}

static int keep_outcome(const char *folder, const struct outcome *outcome)
{
	char status[32], elapsed[32], containment[300];

	status_text(outcome, status, sizeof status - 1);
	strcat(status, "\n");
	snprintf(elapsed, sizeof elapsed, "%lld\n", outcome->elapsed_ms);
	snprintf(containment, sizeof containment, "%s\n", outcome->containment);
	return keep_file(folder, "stdout", buffer_text(&outcome->out), outcome->out.size) ||
	        keep_file(folder, "stderr", buffer_text(&outcome->err), outcome->err.size) ||
	        keep_file(folder, "status", status, strlen(status)) ||
	        keep_file(folder, "log", buffer_text(&outcome->received), outcome->received.size) ||
	        keep_file(folder, "elapsed", elapsed, strlen(elapsed)) ||
	        keep_file(folder, "held", buffer_text(&outcome->held), outcome->held.size) ||
	        keep_file(folder, "containment", containment, strlen(containment))
	    ? -1
	    : 0;
}

static int verdict(const struct options *options, const struct run_case *run,
    const struct outcome *outcome, unsigned bound)
{
	struct buffer reasons = {0};
	char status[32];
	int result;

	if (outcome->skip[0]) {
		printf("SKIP %s: %s\n", run->name, outcome->skip);
		return EXIT_SKIP;
	}
	if (outcome->error[0] || (!outcome->ended && !outcome->timed_out)) {
		printf("FAIL %s: the run could not be made: %s\n", run->name,
		    outcome->error[0] ? outcome->error : "its init ended without a status");
		return EXIT_UNMADE;
	}
	if (options->no_compare) {
		status_text(outcome, status, sizeof status);
		if (outcome->timed_out)
			snprintf(status, sizeof status, "no exit within %u s", bound);
		printf("RAN %s: %s%s%s\n", run->name, status, outcome->held_note.size ? "; " : "",
		    buffer_text(&outcome->held_note));
		result = EXIT_PASS;
	} else {
		judge(options, run, outcome, bound, &reasons);
		if (outcome->held_note.size)
			add_reason(&reasons, "%s", buffer_text(&outcome->held_note));
		if (reasons.size)
			printf("FAIL %s: %s\n", run->name, buffer_text(&reasons));
		else
			printf("PASS %s\n", run->name);
		result = reasons.size ? EXIT_FAIL : EXIT_PASS;
	}
	if (options->verbose) {
		printf("containment: %s\n", outcome->containment);
		if (result == EXIT_FAIL)
			show_details(options, run, outcome);
	}
	free(reasons.bytes);
	return result;
}

static void free_outcome(struct outcome *outcome)
{
	free(outcome->out.bytes);
	free(outcome->err.bytes);
	free(outcome->received.bytes);
	free(outcome->reports.bytes);
	free(outcome->held.bytes);
	free(outcome->held_note.bytes);
	for (size_t i = 0; i < outcome->connection_count; i++) {
		close_fd(&outcome->connections[i].fd);
		free(outcome->connections[i].bytes.bytes);
	}
}

static void close_plumbing(struct plumbing *plumbing)
{
	close_child_ends(plumbing);
	for (int i = 0; i < 3; i++)
		close_fd(&plumbing->capture[i]);
	close_fd(&plumbing->held_reader);
	close_fd(&plumbing->report[0]);
	close_fd(&plumbing->control[1]);
	close_fd(&plumbing->log_socket);
	close_fd(&plumbing->feed);
	case_text_free(&plumbing->body);
}

static unsigned long long metadata_bound(void)
{
	const char *text = getenv("VINDLE_METADATA_MAX_BYTES");

	return text ? strtoull(text, NULL, 10) : 0;
}

static int command_run(const struct options *options)
{
	static struct run_case run;
	static struct outcome outcome;
	struct plumbing plumbing;
	const char *tmp = getenv("TMPDIR");
	char *path = NULL;
	char **env = NULL;
	const char *unmade = "the case cannot be read (see standard error)";
	unsigned bound;
	int result = EXIT_UNMADE;

	plumbing_init(&plumbing);
	snprintf(run.work, sizeof run.work, "%s/case-run-XXXXXX",
	    tmp && strlen(tmp) < 40 ? tmp : "/tmp");
	if (!mkdtemp(run.work)) {
		printf("FAIL %s: the run could not be made: no work folder %s: %s\n",
		    base_name(options->case_dir), run.work, strerror(errno));
		return EXIT_UNMADE;
	}
	if (load_case(options, &run) != 0 ||
	    case_start_prepare(&run.start, run.scratch, metadata_bound(), stderr) != 0) {
		errno = 0; /* what went wrong is on standard error */
		goto done;
	}
	bound = run.start.bound && run.start.bound < options->timeout ? run.start.bound
	                                                              : options->timeout;
	path = program_path(options->program[0]);
	env = program_env(options, &run);
	unmade = "the program is not found in PATH";
	if (!path)
		goto done;
	unmade = "its descriptors cannot be set up";
	if (!env || set_up_plumbing(options, &run, &plumbing) != 0)
		goto done;
	unmade = "fork failed";
	if (watch_run(options, bound, &run, &plumbing, path, env, &outcome) != 0)
		goto done;
	unmade = NULL;
	result = verdict(options, &run, &outcome, bound);
	if (options->keep && result != EXIT_SKIP && keep_outcome(options->keep, &outcome) != 0) {
		fprintf(stderr, "%s: cannot keep the run: %s\n", options->keep, strerror(errno));
		result = EXIT_UNMADE;
	}
done:
	if (unmade)
		printf("FAIL %s: the run could not be made: %s%s%s\n", run.name, unmade,
		    errno ? ": " : "", errno ? strerror(errno) : "");
	close_plumbing(&plumbing);
	free_outcome(&outcome);
	free(path);
	free(env);
	remove_tree(run.work);
	return result;
}

/* Descriptors 0 to 2 open, so that nothing the runner opens takes their
 * numbers; every other one inherited kept from the run. */
static void tidy_descriptors(void)
{
	int fd;

	while ((fd = open("/dev/null", O_RDWR)) >= 0 && fd <= 2)
		continue;
	if (fd > 2)
		close(fd);
	for (fd = 3; fd < 1024; fd++)
		fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int main(int argc, char **argv)
{
	struct options options = {.timeout = DEFAULT_TIMEOUT_S};
	int at = 1;

	tidy_descriptors();
	for (; at < argc && strncmp(argv[at], "--", 2) == 0 && argv[at][2]; at++) {
		const char *name = argv[at];

		if (strcmp(name, "--list") == 0)
			return command_list(&options, argc - at - 1, argv + at + 1);
		if (strcmp(name, "--env-of") == 0)
			return command_env_of(&options, argc - at - 1, argv + at + 1);
		if (strcmp(name, "--stand-in") == 0)
			return command_stand_in(&options, argc - at - 1, argv + at + 1, 0);
		if (strcmp(name, "--stand-in-check") == 0)
			return command_stand_in(&options, argc - at - 1, argv + at + 1, 1);
		if (parse_option(&options, argc, argv, &at) != 0)
			return usage();
	}
	if (argc - at < 3 || strcmp(argv[at + 1], "--") != 0)
		return usage();
	options.case_dir = argv[at];
	options.program = argv + at + 2;
	return command_run(&options);
}
