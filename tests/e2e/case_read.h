/* SPDX-License-Identifier: MIT */
/*
 * The one reader of the end-to-end case folders (README.md beside this file
 * describes them): case_runner runs a case with it, and the C++ tests
 * (case_folder.h) read their cases through it.  Plain C and the C library
 * only, so that the runner links statically for a device.
 *
 * Every function that can fail returns 0 on success and -1 on failure,
 * having written why, one line naming the file, to its errors stream.
 */
#ifndef CASE_READ_H
#define CASE_READ_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A file's bytes, NUL-terminated past size for convenience. */
struct case_text {
	char *bytes;
	size_t size;
};

/* A list of texts, each NUL-terminated, owned by the list. */
struct case_strings {
	char **items;
	size_t count;
};

void case_strings_free(struct case_strings *list);

/* The file's bytes; with absent_ok an absent file reads as empty. */
int case_read_file(const char *path, int absent_ok, struct case_text *text, FILE *errors);
void case_text_free(struct case_text *text);

/* The defaults file and the stand-in reasons that belong to a folder of
 * cases: beside it. */
char *case_beside(const char *cases_dir, const char *name);
/* The folder of cases a case folder is in. */
char *case_parent(const char *case_dir);

/* The environment of a case: NAME=value entries in the order they are set,
 * the defaults' first; scratch stands for @SCRATCH@. */
int case_env(const char *case_dir, const char *defaults, const char *scratch,
    struct case_strings *env, FILE *errors);

/* Whether the case's not-for leaves the runner out (0) or not (1). */
int case_applies(const char *case_dir, const char *runner);

/* The names of the cases under cases_dir that runner runs, sorted; with
 * no_start none that has start lines. */
int case_list(const char *cases_dir, const char *runner, int no_start, struct case_strings *names,
    FILE *errors);

/* The sentence of each stand-in key of the case, one a line, to out. */
int case_stand_in(const char *case_dir, const char *reasons, FILE *out, FILE *errors);

/* Every stand-in key a case uses is defined in reasons, and every key
 * defined there is used. */
int case_stand_in_check(const char *cases_dir, const char *reasons, FILE *errors);

/* The start lines of a case: how a descriptor is handed over. */
enum case_descriptor {
	CASE_FD_AS_SERVED = 0, /* as a web server does: a pipe read to its end */
	CASE_FD_CLOSED,
	CASE_FD_FULL,                /* /dev/full */
	CASE_FD_PIPE_WITHOUT_READER, /* a pipe whose read end is closed */
	CASE_FD_FIFO_WITHOUT_READER, /* a named FIFO whose reader has gone */
	CASE_FD_PIPE_FULL,           /* a FIFO already full that nobody reads */
	CASE_FD_IN_PARTS,            /* stdin: a pipe, the body's halves stdin_gap_ms apart */
	CASE_FD_STALLS,              /* stdin: a pipe, the body then nothing until the end */
};

enum case_disposition { CASE_SIGNAL_DEFAULT, CASE_SIGNAL_IGNORED };

enum { CASE_MAX_SIGNALS = 8, CASE_MAX_LIMITS = 8, CASE_MAX_RIGHTS = 8 };

/* How the metadata file SCRATCH/metadata.json is made. */
enum case_metadata_rule {
	CASE_METADATA_NONE = 0,
	CASE_METADATA_TEXT,    /* text */
	CASE_METADATA_NESTING, /* count arrays nested */
	CASE_METADATA_RECORDS, /* count records, each of nesting arrays */
	CASE_METADATA_SIZE,    /* a record to replace, of the size bound + offset */
	CASE_METADATA_STRING,  /* a record that does not merge, a string of count */
	CASE_METADATA_FIFO,    /* a FIFO without writer */
};

struct case_start {
	enum case_descriptor fd[3];
	struct {
		int number;
		enum case_disposition disposition;
	} signals[CASE_MAX_SIGNALS];
	size_t signal_count;
	struct {
		int resource;
		unsigned long long soft;
	} limits[CASE_MAX_LIMITS];
	size_t limit_count;
	int rights[CASE_MAX_RIGHTS]; /* capability numbers dropped as root */
	size_t right_count;
	unsigned bound;        /* seconds; 0: none of the case's own */
	unsigned stdin_gap_ms; /* CASE_FD_IN_PARTS: between the halves */
	enum case_metadata_rule metadata;
	char *metadata_text;
	long long metadata_count;
	long long metadata_nesting;
	long long metadata_offset;
	int metadata_mode; /* -1: as made */
};

/* The case's start lines (none: a start as a web server's). */
int case_start_read(const char *case_dir, struct case_start *start, FILE *errors);
void case_start_free(struct case_start *start);

/* Makes what the start lines generate in scratch; max_bytes stands for the
 * metadata bound. */
int case_start_prepare(const struct case_start *start, const char *scratch,
    unsigned long long max_bytes, FILE *errors);

#ifdef __cplusplus
}
#endif

#endif
