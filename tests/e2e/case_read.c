/* SPDX-License-Identifier: MIT */
/* The one reader of the case folders (case_read.h; the format in README.md). */
#define _GNU_SOURCE
#include "case_read.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

/* The names the start lines use, each with its number. */
struct case_name {
	/* NULL marks the end of a table; name_number stops there, so a table without that entry would
	   be read past its end. */
	const char *name;
	int number;
};

/* Signal names as a start line spells them, without the SIG prefix and in capitals: "signal PIPE
   ignored" is accepted, "signal SIGPIPE ignored" is not. */
static const struct case_name SIGNAL_NAMES[] = {{"PIPE", SIGPIPE}, {"HUP", SIGHUP}, {"INT", SIGINT},
    {"TERM", SIGTERM}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM}, {"XFSZ", SIGXFSZ},
    {"CHLD", SIGCHLD}, {NULL, 0}};

static const struct case_name LIMIT_NAMES[] = {{"STACK", RLIMIT_STACK}, {"NOFILE", RLIMIT_NOFILE},
    {"AS", RLIMIT_AS}, {"DATA", RLIMIT_DATA}, {"FSIZE", RLIMIT_FSIZE}, {"CORE", RLIMIT_CORE},
    {"CPU", RLIMIT_CPU}, {"NPROC", RLIMIT_NPROC}, {NULL, 0}};

/* Capability numbers as the kernel has them (linux/capability.h). */
static const struct case_name RIGHT_NAMES[] = {{"chown", 0}, {"dac_override", 1},
    {"dac_read_search", 2}, {"fowner", 3}, {"kill", 5}, {"setgid", 6}, {"setuid", 7},
    {"sys_admin", 21}, {NULL, 0}};

/* The kinds that need no further word. "in-parts" and "stalls" exist for standard input alone, and
   "in-parts" carries a number, so descriptor_line handles both before it looks here. */
static const struct case_name DESCRIPTOR_KINDS[] = {{"closed", CASE_FD_CLOSED},
    {"full", CASE_FD_FULL}, {"pipe-without-reader", CASE_FD_PIPE_WITHOUT_READER},
    {"fifo-without-reader", CASE_FD_FIFO_WITHOUT_READER}, {"pipe-full", CASE_FD_PIPE_FULL},
    {NULL, 0}};

/* Looks for an exact, case-sensitive match. Returns -1 and leaves *number untouched when the name
   is not in the table, so callers must test the result before they use the number. */
static int name_number(const struct case_name *table, const char *name, int *number)
{
	for (; table->name; table++)
		if (strcmp(table->name, name) == 0) {
			*number = table->number;
			return 0;
		}
	return -1;
}

/* Frees the strings and the array but not the struct itself, which callers keep on the stack. The
   list is left empty, so it can be freed again or filled anew. */
void case_strings_free(struct case_strings *list)
{
	for (size_t i = 0; i < list->count; i++)
		free(list->items[i]);
	free(list->items);
	list->items = NULL;
	list->count = 0;
}

/* Appends a terminated copy of size bytes; text itself need not be terminated, which lets
   file_lines pass slices of a file. The list must be empty (NULL, 0) or already valid. */
static int strings_add(struct case_strings *list, const char *text, size_t size)
{
	char **items = realloc(list->items, (list->count + 1) * sizeof *items);
	char *copy = malloc(size + 1);

	/* Once realloc succeeds the old array is gone, so the new pointer is stored even if the copy
	   failed. The count is then unchanged, and the list stays valid for the caller to free. */
	if (items)
		list->items = items;
	if (!items || !copy) {
		free(copy);
		return -1;
	}
	memcpy(copy, text, size);
	copy[size] = '\0';
	list->items[list->count++] = copy;
	return 0;
}

/* Closes the gap and so keeps the order of the other entries. index must be below count; the array
   keeps its size until the next strings_add resizes it. */
static void strings_remove(struct case_strings *list, size_t index)
{
	free(list->items[index]);
	memmove(list->items + index, list->items + index + 1,
	    (list->count - index - 1) * sizeof *list->items);
	list->count--;
}

void case_text_free(struct case_text *text)
{
	free(text->bytes);
	text->bytes = NULL;
	text->size = 0;
}

/* Reads the file into a block that the caller releases with case_text_free. One byte beyond size
   is a terminating NUL, so the bytes also serve as a C string; size counts the real bytes only. On
   failure text is left empty and there is nothing to free. */
int case_read_file(const char *path, int absent_ok, struct case_text *text, FILE *errors)
{
	FILE *file = fopen(path, "rb");
	size_t room = 4096;
	size_t n;

	text->bytes = NULL;
	text->size = 0;
	/* Only a missing file counts as absent. One that exists but may not be opened is still an
	   error, even with absent_ok. */
	if (!file && absent_ok && errno == ENOENT) {
		/* One zero byte gives an absent file the same shape as an empty one: size 0 and a valid,
		   terminated block. */
		text->bytes = calloc(1, 1);
		return text->bytes ? 0 : -1;
	}
	if (!file) {
		fprintf(errors, "%s: %s\n", path, strerror(errno));
		return -1;
	}
	text->bytes = malloc(room + 1);
	while (
	    text->bytes && (n = fread(text->bytes + text->size, 1, room - text->size, file)) > 0) {
		text->size += n;
		/* The block grows as soon as it is full, 4096 to 8192 and so on. Otherwise the next fread
		   would be asked for 0 bytes, return 0 and look like the end of the file. */
		if (text->size == room) {
			char *larger = realloc(text->bytes, 2 * room + 1);
			if (!larger)
				free(text->bytes);
			/* If realloc failed, the old block has just been freed and this stores NULL, which
			   ends the loop and leads to the error branch below. */
			text->bytes = larger;
			room *= 2;
		}
	}
	if (!text->bytes || ferror(file)) {
		fprintf(errors, "%s: cannot be read whole\n", path);
		fclose(file);
		case_text_free(text);
		return -1;
	}
	text->bytes[text->size] = '\0';
	fclose(file);
	return 0;
}

/* Returns "folder/name" in a new string that the caller frees, or NULL when memory runs out. The 2
   extra bytes are the slash and the terminator. */
static char *joined(const char *folder, const char *name)
{
	size_t size = strlen(folder) + strlen(name) + 2;
	char *path = malloc(size);

	if (path)
		snprintf(path, size, "%s/%s", folder, name);
	return path;
}

/* Works on the text of the path alone, in three steps: drop trailing slashes, drop the last name,
   drop the slashes before it. "/a/b/" shrinks to "/a/b", then "/a/", then "/a". The caller frees
   the result. */
char *case_parent(const char *case_dir)
{
	size_t end = strlen(case_dir);
	char *parent;

	while (end > 1 && case_dir[end - 1] == '/')
		end--;
	while (end > 0 && case_dir[end - 1] != '/')
		end--;
	/* Stopping at 1 keeps the root: for "/cases" the remaining "/" must not shrink to nothing. */
	while (end > 1 && case_dir[end - 1] == '/')
		end--;
	/* A bare name such as "cases" has no slash, so its parent is the current directory. */
	if (end == 0)
		return strdup(".");
	parent = strndup(case_dir, end);
	return parent;
}

/* Names a file that lies next to the cases folder, not in it: for "/t/cases" and "defaults" the
   result is "/t/defaults". It does not check that the file exists; the caller frees the string. */
char *case_beside(const char *cases_dir, const char *name)
{
	char *parent = case_parent(cases_dir);
	char *path = parent ? joined(parent, name) : NULL;

	free(parent);
	return path;
}

/* The lines of a file, empty lines left out; an absent file has none. */
static int file_lines(const char *path, struct case_strings *lines, FILE *errors)
{
	struct case_text text;
	size_t start = 0;

	lines->items = NULL;
	lines->count = 0;
	if (case_read_file(path, 1, &text, errors) != 0)
		return -1;
	while (start < text.size) {
		const char *end = memchr(text.bytes + start, '\n', text.size - start);
		/* A last line without a newline counts as well. For the 4 bytes "a\n\nb", start goes 0, 2,
		   3, 5 and the lines kept are "a" and "b"; the step past the missing newline ends the
		   loop. */
		size_t length = end ? (size_t)(end - (text.bytes + start)) : text.size - start;

		if (length > 0 && strings_add(lines, text.bytes + start, length) != 0) {
			case_strings_free(lines);
			case_text_free(&text);
			return -1;
		}
		start += length + 1;
	}
	case_text_free(&text);
	return 0;
}

/* text with every from replaced by to, in a new string. */
static char *replaced(const char *text, const char *from, const char *to)
{
	/* Counts the matches first so that one allocation is enough. from must not be empty, since the
	   scan moves on by its length and would otherwise stand still. */
	size_t count = 0, from_size = strlen(from), to_size = strlen(to);
	char *result, *out;

	for (const char *at = text; (at = strstr(at, from)); at += from_size)
		count++;
	/* The bytes of the replaced text are not subtracted, so the block may be larger than needed
	   but never too small. */
	result = malloc(strlen(text) + count * to_size + 1);
	if (!result)
		return NULL;
	out = result;
	/* The scan resumes after each match in the input, so the inserted text is not searched again
	   within this call. */
	for (const char *at; (at = strstr(text, from)); text = at + from_size) {
		memcpy(out, text, (size_t)(at - text));
		out += at - text;
		memcpy(out, to, to_size);
		out += to_size;
	}
	strcpy(out, text);
	return result;
}

/* line with the placeholders replaced, in the order @BODY_LENGTH@,
 * @SCRATCH@, @CASE@. */
static char *placed(const char *line, const char *body_length, const char *scratch,
    const char *case_dir)
{
	/* Each step works on the result of the one before, so a placeholder inside an inserted value
	   is replaced too if its turn is still to come. A failed step leaves NULL, which the later
	   steps pass on and free accepts. */
	char *first = replaced(line, "@BODY_LENGTH@", body_length);
	char *second = first ? replaced(first, "@SCRATCH@", scratch) : NULL;
	char *third = second ? replaced(second, "@CASE@", case_dir) : NULL;

	free(first);
	free(second);
	return third;
}

/* The entry of env that sets name (size bytes), or env->count. */
static size_t env_find(const struct case_strings *env, const char *name, size_t size)
{
	/* The '=' right after the name rules out longer names: "PATH" (4 bytes) does not match
	   "PATHS=x", whose byte 4 is 'S'. Returning count for "not found" lets callers compare instead
	   of handling a negative index. */
	for (size_t i = 0; i < env->count; i++)
		if (strncmp(env->items[i], name, size) == 0 && env->items[i][size] == '=')
			return i;
	return env->count;
}

/* One line of env or the defaults: NAME=value sets (its first place
 * kept), -NAME removes. */
static int env_apply(struct case_strings *env, const char *line, const char *path, FILE *errors)
{
	const char *equals = strchr(line, '=');
	size_t at;

	if (line[0] == '-') {
		at = env_find(env, line + 1, strlen(line + 1));
		/* Removing a variable that is not set is not an error, so an env file may name one the
		   defaults do not give. */
		if (at < env->count)
			strings_remove(env, at);
		return 0;
	}
	/* The name must not be empty, but the value may be: "A=" sets A to the empty string, while
	   "=x" is refused. */
	if (!equals || equals == line) {
		fprintf(errors, "%s: \"%s\" is neither NAME=value nor -NAME\n", path, line);
		return -1;
	}
	at = env_find(env, line, (size_t)(equals - line));
	if (at == env->count)
		return strings_add(env, line, strlen(line));
	/* Overwriting in place keeps the position: "A=1", "B=2" followed by "A=3" gives "A=3", "B=2".
	   A variable that was removed and is set again goes to the end. If strdup fails the slot holds
	   NULL, which case_strings_free accepts. */
	free(env->items[at]);
	env->items[at] = strdup(line);
	return env->items[at] ? 0 : -1;
}

/* Applies the lines of one file in order on top of what env already holds, stopping at the first
   bad one. An absent file changes nothing. On failure env keeps what was applied so far, and
   case_env releases it. */
static int env_apply_file(struct case_strings *env, const char *path, const char *body_length,
    const char *scratch, const char *case_dir, FILE *errors)
{
	struct case_strings lines;
	int failed = 0;

	if (file_lines(path, &lines, errors) != 0)
		return -1;
	for (size_t i = 0; i < lines.count && !failed; i++) {
		char *line = placed(lines.items[i], body_length, scratch, case_dir);
		failed = !line || env_apply(env, line, path, errors) != 0;
		free(line);
	}
	case_strings_free(&lines);
	return failed ? -1 : 0;
}

/* Builds the environment in layers, each able to override or remove what came before: the folder's
   metadata.json, the defaults, the case's own env. On success the caller frees env; on failure it
   is already empty. */
int case_env(const char *case_dir, const char *defaults, const char *scratch,
    struct case_strings *env, FILE *errors)
{
	char *body = joined(case_dir, "body");
	char *metadata = joined(case_dir, "metadata.json");
	char *own = joined(case_dir, "env");
	char body_length[32];
	struct stat info;
	int failed = !body || !metadata || !own;

	env->items = NULL;
	env->count = 0;
	/* The body's length comes from the file's size, without reading it. A case without a body gets
	   "0". */
	snprintf(body_length, sizeof body_length, "%lld",
	    !failed && stat(body, &info) == 0 ? (long long)info.st_size : 0LL);
	/* A metadata.json of the folder is named before the defaults. */
	if (!failed && access(metadata, F_OK) == 0) {
		char *line = placed("VINDLE_METADATA_FILE=@CASE@/metadata.json", body_length,
		    scratch, case_dir);
		failed = !line || env_apply(env, line, own, errors) != 0;
		free(line);
	}
	/* The order matters: the case's own env comes last so that it can change or remove a default.
	   The || chain skips the remaining files after a failure. */
	failed = failed ||
	    env_apply_file(env, defaults, body_length, scratch, case_dir, errors) != 0 ||
	    env_apply_file(env, own, body_length, scratch, case_dir, errors) != 0;
	free(body);
	free(metadata);
	free(own);
	if (failed)
		case_strings_free(env);
	return failed ? -1 : 0;
}

/* Returns 0 only when a line of not-for names the runner. A not-for that is absent or cannot be
   read excludes nothing, so the case is then run. */
int case_applies(const char *case_dir, const char *runner)
{
	char *path = joined(case_dir, "not-for");
	struct case_strings lines;
	size_t size = strlen(runner);
	int applies = 1;

	if (!path || file_lines(path, &lines, stderr) != 0) {
		free(path);
		return 1;
	}
	for (size_t i = 0; i < lines.count; i++) {
		const char *line = lines.items[i];
		unsigned char next = (unsigned char)line[size];

		/* The runner's name must end where the match ends, and text may follow it. For "sweep",
		   the lines "sweep" and "sweep: reason" match, while "sweeper" and "sweep_two" do not. */
		if (strncmp(line, runner, size) == 0 && !isalnum(next) && next != '_')
			applies = 0;
	}
	case_strings_free(&lines);
	free(path);
	return applies;
}

/* qsort hands over pointers to the array's elements, which are themselves char pointers, hence the
   extra level. strcmp orders by byte value, so the order does not depend on the locale. */
static int by_name(const void *a, const void *b)
{
	return strcmp(*(char *const *)a, *(char *const *)b);
}

/* The case folders under cases_dir, by name. */
static int case_folders(const char *cases_dir, struct case_strings *names, FILE *errors)
{
	DIR *folder = opendir(cases_dir);
	struct dirent *entry;
	int failed = 0;

	names->items = NULL;
	names->count = 0;
	if (!folder) {
		fprintf(errors, "%s: %s\n", cases_dir, strerror(errno));
		return -1;
	}
	while (!failed && (entry = readdir(folder))) {
		char *path = joined(cases_dir, entry->d_name);
		struct stat info;

		/* Names with a leading dot are skipped, "." and ".." among them. stat follows symbolic
		   links, so a link to a directory counts as a case folder. */
		if (entry->d_name[0] != '.' && path && stat(path, &info) == 0 &&
		    S_ISDIR(info.st_mode))
			failed = strings_add(names, entry->d_name, strlen(entry->d_name)) != 0;
		free(path);
	}
	closedir(folder);
	/* readdir gives no fixed order, so the sort is what makes runs repeatable. An empty list has a
	   NULL array, which qsort is not given. */
	if (names->count > 0)
		qsort(names->items, names->count, sizeof *names->items, by_name);
	return failed ? -1 : 0;
}

/* Fills names with the sorted case folders that apply to runner. With no_start, the mere presence
   of a start file drops a case, whatever the file holds. The caller frees names on success; on
   failure it has been emptied. */
int case_list(const char *cases_dir, const char *runner, int no_start, struct case_strings *names,
    FILE *errors)
{
	struct case_strings all;

	names->items = NULL;
	names->count = 0;
	if (case_folders(cases_dir, &all, errors) != 0)
		return -1;
	for (size_t i = 0; i < all.count; i++) {
		char *dir = joined(cases_dir, all.items[i]);
		char *start = dir ? joined(dir, "start") : NULL;
		/* Three states: 0 leaves the case out, 1 takes it, and -1, set below, says that adding it
		   ran out of memory. The error is acted on only after this round's paths are freed. */
		int keep = dir && start && case_applies(dir, runner) &&
		    !(no_start && access(start, F_OK) == 0);

		if (keep && strings_add(names, all.items[i], strlen(all.items[i])) != 0)
			keep = -1;
		free(dir);
		free(start);
		if (keep < 0) {
			case_strings_free(&all);
			case_strings_free(names);
			return -1;
		}
	}
	case_strings_free(&all);
	return 0;
}

/* The keys and sentences of stand-in-reasons: KEY SENTENCE, each once;
 * empty lines and comments (#) left out. */
struct reasons {
	/* The two lists run in parallel: the sentence at an index belongs to the key at that index, so
	   entries must be added to both together. */
	struct case_strings keys;
	struct case_strings sentences;
};

static void reasons_free(struct reasons *reasons)
{
	case_strings_free(&reasons->keys);
	case_strings_free(&reasons->sentences);
}

static size_t reasons_find(const struct reasons *reasons, const char *key)
{
	for (size_t i = 0; i < reasons->keys.count; i++)
		if (strcmp(reasons->keys.items[i], key) == 0)
			return i;
	return reasons->keys.count;
}

static int reasons_read(const char *path, struct reasons *reasons, FILE *errors)
{
	struct case_strings lines;
	int failed = 0;

	/* Empty lists from the start mean that reasons_free is valid on every failure path, including
	   one before the first key. */
	memset(reasons, 0, sizeof *reasons);
	/* file_lines takes an absent file as one without lines, so a missing reasons file has to be
	   caught here to be an error. */
	if (access(path, F_OK) != 0) {
		fprintf(errors, "%s: %s\n", path, strerror(errno));
		return -1;
	}
	if (file_lines(path, &lines, errors) != 0)
		return -1;
	for (size_t i = 0; i < lines.count && !failed; i++) {
		/* The first word is the key and the rest, after blanks, the sentence. "  k1  It is so."
		   gives "k1" and "It is so.". */
		const char *line = lines.items[i] + strspn(lines.items[i], " \t");
		size_t key = strcspn(line, " \t");
		const char *sentence = line + key + strspn(line + key, " \t");
		char *name;

		if (*line == '\0' || *line == '#')
			continue;
		name = strndup(line, key);
		if (!name || *sentence == '\0' ||
		    reasons_find(reasons, name) < reasons->keys.count) {
			fprintf(errors, "%s: %s defined without a sentence or twice\n", path,
			    name ? name : line);
			failed = 1;
		} else {
			failed = strings_add(&reasons->keys, name, key) != 0 ||
			    strings_add(&reasons->sentences, sentence, strlen(sentence)) != 0;
		}
		free(name);
	}
	case_strings_free(&lines);
	if (failed)
		reasons_free(reasons);
	return failed ? -1 : 0;
}

/* Writes the sentence of each of the case's keys to out (when not NULL)
 * and marks each key used. */
static int stand_in_keys(const char *case_dir, const struct reasons *reasons, char *used, FILE *out,
    FILE *errors)
{
	char *path = joined(case_dir, "stand-in");
	struct case_strings keys;
	int failed = 0;

	if (!path || access(path, F_OK) != 0) {
		free(path);
		return 0;
	}
	failed = file_lines(path, &keys, errors) != 0;
	for (size_t i = 0; !failed && i < keys.count; i++) {
		size_t at = reasons_find(reasons, keys.items[i]);

		if (at == reasons->keys.count) {
			fprintf(errors, "%s: %s is not in stand-in-reasons\n", path, keys.items[i]);
			failed = 1;
		} else {
			/* used has one flag per key, at the key's index in reasons. The caller shares it
			   between cases, so flags are only set here, never cleared. */
			used[at] = 1;
			if (out)
				fprintf(out, "%s\n", reasons->sentences.items[at]);
		}
	}
	if (!failed && keys.count == 0) {
		fprintf(errors, "%s: no key\n", path);
		failed = 1;
	}
	case_strings_free(&keys);
	free(path);
	return failed ? -1 : 0;
}

int case_stand_in(const char *case_dir, const char *reasons_path, FILE *out, FILE *errors)
{
	char *path = joined(case_dir, "stand-in");
	struct reasons reasons;
	char *used;
	int failed;

	if (!path || access(path, F_OK) != 0) {
		free(path);
		return 0;
	}
	free(path);
	if (reasons_read(reasons_path, &reasons, errors) != 0)
		return -1;
	/* The extra byte keeps the size above 0. calloc may return NULL for a size of 0, which would
	   be taken for a lack of memory. */
	used = calloc(reasons.keys.count + 1, 1);
	failed = !used || stand_in_keys(case_dir, &reasons, used, out, errors) != 0;
	free(used);
	reasons_free(&reasons);
	return failed ? -1 : 0;
}

/* Checks both directions: each key a case uses must have a sentence, and each sentence must be
   used by some case. A failing case does not end the loop, so one call can report problems in
   several cases. */
int case_stand_in_check(const char *cases_dir, const char *reasons_path, FILE *errors)
{
	struct reasons reasons;
	struct case_strings names;
	char *used;
	int failed = 0;

	if (reasons_read(reasons_path, &reasons, errors) != 0)
		return -1;
	if (case_folders(cases_dir, &names, errors) != 0) {
		reasons_free(&reasons);
		return -1;
	}
	used = calloc(reasons.keys.count + 1, 1);
	failed = !used;
	for (size_t i = 0; used && i < names.count; i++) {
		char *dir = joined(cases_dir, names.items[i]);

		if (!dir || stand_in_keys(dir, &reasons, used, NULL, errors) != 0)
			failed = 1;
		free(dir);
	}
	for (size_t i = 0; used && i < reasons.keys.count; i++)
		if (!used[i]) {
			fprintf(errors, "%s: %s is used by no case\n", reasons_path,
			    reasons.keys.items[i]);
			failed = 1;
		}
	free(used);
	case_strings_free(&names);
	reasons_free(&reasons);
	return failed ? -1 : 0;
}

/* A whole decimal number of at least minimum. */
static int number_of(const char *word, long long minimum, long long *number)
{
	char *end;

	/* strtoll sets errno on overflow but does not clear it on success, so an earlier error would
	   otherwise be taken for an overflow. */
	errno = 0;
	/* Asking for a digit first refuses the signs and leading blanks that strtoll would accept.
	   "-1", "+1" and " 1" fail here, and "12x" fails below because *end is not the terminator. */
	if (!word || !isdigit((unsigned char)word[0]))
		return -1;
	*number = strtoll(word, &end, 10);
	return errno == 0 && *end == '\0' && *number >= minimum ? 0 : -1;
}

/* text with \n, \t and \\ read as the bytes they stand for. */
static char *unescaped(const char *text)
{
	/* An escape turns two bytes into one, so the result is never longer than the input. */
	char *result = malloc(strlen(text) + 1);
	char *out = result;

	for (; result && *text; text++) {
		/* A backslash at the very end has nothing to escape and is kept as it is. Before a
		   character other than n or t the backslash is dropped, so "\\" gives one backslash. */
		if (*text != '\\' || text[1] == '\0') {
			*out++ = *text;
			continue;
		}
		text++;
		*out++ = *text == 'n' ? '\n' : *text == 't' ? '\t' : *text;
	}
	if (result)
		*out = '\0';
	return result;
}

/* "max", "max+N" or "max-N": the offset from the metadata bound. */
static int offset_of(const char *word, long long *offset)
{
	long long number = 0;

	if (!word || strncmp(word, "max", 3) != 0)
		return -1;
	if (word[3] == '\0') {
		*offset = 0;
		return 0;
	}
	/* number_of accepts digits only, so a second sign is refused: "max-5" gives -5, but "max--5"
	   fails. */
	if ((word[3] != '+' && word[3] != '-') || number_of(word + 4, 0, &number) != 0)
		return -1;
	*offset = word[3] == '+' ? number : -number;
	return 0;
}

/* A metadata line's words after "metadata". */
static int metadata_line(struct case_start *start, char **words, size_t count, const char *rest)
{
	const char *rule = count > 1 ? words[1] : "";

	/* The mode is read as octal, so "644" is stored as 420. It is handled before the test below
	   because it may accompany a rule that makes the file, in either order. */
	if (strcmp(rule, "mode") == 0 && count == 3) {
		char *end;
		long mode = strtol(words[2], &end, 8);
		start->metadata_mode = (int)mode;
		return *end == '\0' && mode >= 0 && mode <= 07777 ? 0 : -1;
	}
	/* At most one rule may make the file; a second one is an error and does not replace the first. */
	if (start->metadata != CASE_METADATA_NONE)
		return -1;
	if (strcmp(rule, "text") == 0 && rest) {
		start->metadata = CASE_METADATA_TEXT;
		start->metadata_text = unescaped(rest);
		return start->metadata_text ? 0 : -1;
	}
	if (strcmp(rule, "fifo") == 0 && count == 2) {
		start->metadata = CASE_METADATA_FIFO;
		return 0;
	}
	if (strcmp(rule, "nesting") == 0 && count == 3) {
		start->metadata = CASE_METADATA_NESTING;
		return number_of(words[2], 1, &start->metadata_nesting);
	}
	if (strcmp(rule, "records") == 0 && count == 5 && strcmp(words[3], "nesting") == 0) {
		start->metadata = CASE_METADATA_RECORDS;
		return number_of(words[2], 1, &start->metadata_count) != 0 ||
		        number_of(words[4], 0, &start->metadata_nesting) != 0
		    ? -1
		    : 0;
	}
	if (strcmp(rule, "size") == 0 && count == 3) {
		start->metadata = CASE_METADATA_SIZE;
		return offset_of(words[2], &start->metadata_offset);
	}
	if (strcmp(rule, "string") == 0 && count == 3) {
		start->metadata = CASE_METADATA_STRING;
		return number_of(words[2], 0, &start->metadata_count);
	}
	return -1;
}

/* fd is 0, 1 or 2 and is also the index into start->fd. A later line for the same descriptor
   overwrites an earlier one. */
static int descriptor_line(struct case_start *start, int fd, char **words, size_t count)
{
	int kind;
	long long gap_ms;

	/* Standard input as a slow or stalled client gives it. */
	if (fd == 0 && count == 3 && strcmp(words[1], "in-parts") == 0) {
		if (number_of(words[2], 1, &gap_ms) != 0 || gap_ms > 60000)
			return -1;
		start->stdin_gap_ms = (unsigned)gap_ms;
		start->fd[0] = CASE_FD_IN_PARTS;
		return 0;
	}
	if (fd == 0 && count == 2 && strcmp(words[1], "stalls") == 0) {
		start->fd[0] = CASE_FD_STALLS;
		return 0;
	}
	if (count != 2 || name_number(DESCRIPTOR_KINDS, words[1], &kind) != 0)
		return -1;
	/* Standard input is read, never written: only closed makes sense. */
	if (fd == 0 && kind != CASE_FD_CLOSED)
		return -1;
	start->fd[fd] = (enum case_descriptor)kind;
	return 0;
}

static int signal_line(struct case_start *start, char **words, size_t count)
{
	int number;

	/* The room left is tested before anything is stored, and the count rises only once the whole
	   line is valid, so a refused line adds no entry. */
	if (count != 3 || start->signal_count == CASE_MAX_SIGNALS ||
	    name_number(SIGNAL_NAMES, words[1], &number) != 0 ||
	    (strcmp(words[2], "default") != 0 && strcmp(words[2], "ignored") != 0))
		return -1;
	start->signals[start->signal_count].number = number;
	start->signals[start->signal_count].disposition =
	    strcmp(words[2], "ignored") == 0 ? CASE_SIGNAL_IGNORED : CASE_SIGNAL_DEFAULT;
	start->signal_count++;
	return 0;
}

static int limit_line(struct case_start *start, char **words, size_t count)
{
	int resource;
	long long soft;

	if (count != 3 || start->limit_count == CASE_MAX_LIMITS ||
	    name_number(LIMIT_NAMES, words[1], &resource) != 0 ||
	    number_of(words[2], 0, &soft) != 0)
		return -1;
	start->limits[start->limit_count].resource = resource;
	start->limits[start->limit_count].soft = (unsigned long long)soft;
	start->limit_count++;
	return 0;
}

static int rights_line(struct case_start *start, char **words, size_t count)
{
	if (count < 3 || strcmp(words[1], "drop") != 0)
		return -1;
	/* One line may drop several rights, and they add up over lines. The test for room comes first
	   because the call below already moves right_count on. */
	for (size_t i = 2; i < count; i++)
		if (start->right_count == CASE_MAX_RIGHTS ||
		    name_number(RIGHT_NAMES, words[i], &start->rights[start->right_count++]) != 0)
			return -1;
	return 0;
}

static int start_line(struct case_start *start, char *line)
{
	char *words[8];
	size_t count = 0;
	/* The text of "metadata text TEXT": all after the second word. */
	const char *rest = NULL;
	char *text =
	    strstr(line, "metadata text ") == line ? line + strlen("metadata text ") : NULL;
	/* strtok writes terminators into the line, so the text is copied first, with its blanks
	   intact. The prefix must match exactly, with single blanks between the words. */
	char *copy = text ? strdup(text) : NULL;
	int failed;

	if (text && !copy)
		return -1;
	rest = copy;
	for (char *word = strtok(line, " \t"); word; word = strtok(NULL, " \t"))
		if (count++ < sizeof words / sizeof *words)
			words[count - 1] = word;
	if (count > sizeof words / sizeof *words)
		failed = -1;
	else if (count == 0)
		failed = 0;
	else if (strcmp(words[0], "stdin") == 0)
		failed = descriptor_line(start, 0, words, count);
	else if (strcmp(words[0], "stdout") == 0)
		failed = descriptor_line(start, 1, words, count);
	else if (strcmp(words[0], "stderr") == 0)
		failed = descriptor_line(start, 2, words, count);
	else if (strcmp(words[0], "signal") == 0)
		failed = signal_line(start, words, count);
	else if (strcmp(words[0], "limit") == 0)
		failed = limit_line(start, words, count);
	else if (strcmp(words[0], "rights") == 0)
		failed = rights_line(start, words, count);
	else if (strcmp(words[0], "bound") == 0) {
		/* number_of may not store anything, or may not be called at all, and the value is still
		   cast below, so it needs a start value. */
		long long seconds = 0;
		failed = count != 2 || number_of(words[1], 1, &seconds) != 0 || seconds > 86400;
		start->bound = (unsigned)seconds;
	} else if (strcmp(words[0], "metadata") == 0)
		failed = metadata_line(start, words, count, rest);
	else
		failed = -1;
	free(copy);
	return failed ? -1 : 0;
}

/* Reads the case's start file into start, up to the first line that is not valid. An absent file
   gives the defaults and succeeds. After success the caller releases start with case_start_free. */
int case_start_read(const char *case_dir, struct case_start *start, FILE *errors)
{
	char *path = joined(case_dir, "start");
	struct case_strings lines;
	int failed = 0;

	memset(start, 0, sizeof *start);
	/* 0 is a valid mode (no permissions), so -1 stands for "no mode line"; case_start_prepare
	   changes the mode only from 0 up. */
	start->metadata_mode = -1;
	if (!path || file_lines(path, &lines, errors) != 0) {
		free(path);
		return -1;
	}
	for (size_t i = 0; i < lines.count && !failed; i++) {
		if (lines.items[i][0] == '#')
			continue;
		if (start_line(start, lines.items[i]) != 0) {
			fprintf(errors, "%s: line %zu is no start line\n", path, i + 1);
			failed = 1;
		}
	}
	case_strings_free(&lines);
	free(path);
	if (failed)
		case_start_free(start);
	return failed ? -1 : 0;
}

void case_start_free(struct case_start *start)
{
	free(start->metadata_text);
	start->metadata_text = NULL;
}

static int put_many(FILE *file, int byte, long long count)
{
	char block[4096];

	memset(block, byte, sizeof block);
	/* For a count of 5000 it writes 4096 bytes, then 904. The count ends below 0, which is why it
	   must be signed. */
	for (; count > 0; count -= (long long)sizeof block)
		if (fwrite(block, 1, count < (long long)sizeof block ? (size_t)count : sizeof block,
		        file) == 0)
			return -1;
	return 0;
}

/* Writes the metadata the rule makes. */
static int metadata_write(const struct case_start *start, FILE *file, unsigned long long max_bytes)
{
	/* A first record with one long string, which the second one replaces. */
	static const char SIZE_OPENING[] = "[{\"big\":\"";
	static const char SIZE_CLOSING[] = "\"},\n{\"big\":\"small\"}]\n";
	long long fill;
	int failed = 0;

	switch (start->metadata) {
	case CASE_METADATA_TEXT:
		return fputs(start->metadata_text, file) < 0 ? -1 : 0;
	/* A nesting of 3 gives "[[[]]]". */
	case CASE_METADATA_NESTING:
		return put_many(file, '[', start->metadata_nesting) ||
		        put_many(file, ']', start->metadata_nesting)
		    ? -1
		    : 0;
	/* Two records with nesting 1 give [{"d1":[]},{"d2":[]}]; the numbered keys keep the records
	   from replacing each other's members. */
	case CASE_METADATA_RECORDS:
		failed = fputc('[', file) == EOF;
		for (long long i = 1; !failed && i <= start->metadata_count; i++)
			failed = fprintf(file, "%s{\"d%lld\":", i == 1 ? "" : ",", i) < 0 ||
			    put_many(file, '[', start->metadata_nesting) ||
			    put_many(file, ']', start->metadata_nesting) || fputc('}', file) == EOF;
		return failed || fputc(']', file) == EOF ? -1 : 0;
	case CASE_METADATA_SIZE:
		/* The opening takes 9 bytes and the closing 21, so with a bound of 1000 and "max+1" the
		   fill is 971 and the file has exactly 1001 bytes. A bound too small for the frame gives a
		   negative fill and is refused. */
		fill = (long long)max_bytes + start->metadata_offset -
		    (long long)(sizeof SIZE_OPENING - 1) - (long long)(sizeof SIZE_CLOSING - 1);
		if (fill < 0)
			return -1;
		return fputs(SIZE_OPENING, file) < 0 || put_many(file, 'x', fill) ||
		        fputs(SIZE_CLOSING, file) < 0
		    ? -1
		    : 0;
	case CASE_METADATA_STRING:
		return fputs("[{\"a\":1},[\"", file) < 0 ||
		        put_many(file, 'x', start->metadata_count) || fputs("\"]]", file) < 0
		    ? -1
		    : 0;
	default:
		return 0;
	}
}

int case_start_prepare(const struct case_start *start, const char *scratch,
    unsigned long long max_bytes, FILE *errors)
{
	char *path = joined(scratch, "metadata.json");
	FILE *file;
	int failed = !path;

	/* A FIFO is made but not opened, since opening one for writing alone would wait for a reader. */
	if (!failed && start->metadata == CASE_METADATA_FIFO)
		failed = mkfifo(path, 0600) != 0;
	else if (!failed && start->metadata != CASE_METADATA_NONE) {
		if (start->metadata == CASE_METADATA_SIZE && max_bytes == 0) {
			fprintf(errors, "metadata size: VINDLE_METADATA_MAX_BYTES is not set\n");
			free(path);
			return -1;
		}
		file = fopen(path, "wb");
		failed = !file || metadata_write(start, file, max_bytes) != 0;
		/* Buffered bytes may reach the file only at fclose, so a full disk can first show here. */
		if (file && fclose(file) != 0)
			failed = 1;
	}
	/* The mode comes last: one without write permission could otherwise keep the file from being
	   opened above. Unlike a mode given at creation, chmod's is not reduced by the umask. */
	if (!failed && start->metadata_mode >= 0)
		failed = chmod(path, (mode_t)start->metadata_mode) != 0;
	if (failed)
		fprintf(errors, "%s: cannot be made: %s\n", path ? path : scratch, strerror(errno));
	free(path);
	return failed ? -1 : 0;
}
