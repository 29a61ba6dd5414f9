// SPDX-License-Identifier: MIT
/*
 * Judges a file by parsing it with Jansson, as the program parses what it
 * reads, and says on standard output what is wrong with it:
 *
 *   json_judge records FILE   exit 0 when FILE is a JSON array whose every
 *                             element is an object
 *   json_judge answer FILE CASE
 *                             exit 0 when FILE is one answer as the program
 *                             writes it: the head line and the empty line of
 *                             the answer CASE (a case folder's expected
 *                             answer), then one JSON document
 *
 * Exit status 1 when it is not, 2 when FILE cannot be read.
 */
#include <stdio.h>
#include <string.h>

#include <glib.h>
#include <jansson.h>

enum { SOUND = 0, UNSOUND = 1, CANNOT_READ = 2 };

static int judge_records(const char *text, size_t length)
{
	json_error_t error;
	json_t *records = json_loadb(text, length, 0, &error);
	int verdict = SOUND;

	if (records == NULL) {
		printf("not JSON: %s (line %d, column %d)\n", error.text, error.line, error.column);
		return UNSOUND;
	}
	if (!json_is_array(records)) {
		printf("not an array: the text is one %s\n",
		    json_is_object(records) ? "object" : "value");
		verdict = UNSOUND;
	}
	for (size_t i = 0; verdict == SOUND && i < json_array_size(records); i++) {
		if (!json_is_object(json_array_get(records, i))) {
			char *element = json_dumps(json_array_get(records, i), JSON_ENCODE_ANY);

			printf("element %zu of the array is not an object: %.80s\n", i + 1,
			    element != NULL ? element : "?");
			free(element);
			verdict = UNSOUND;
		}
	}
	json_decref(records);
	return verdict;
}

// The length of the head of an answer: its text up to and with the first
// empty line; 0 when it has none.
static size_t head_length(const char *text, size_t length)
{
	for (size_t i = 0; i + 1 < length; i++) {
		if (text[i] == '\n' && text[i + 1] == '\n')
			return i + 2;
	}
	return 0;
}

static int judge_answer(const char *text, size_t length, const char *head, size_t head_size)
{
	json_error_t error;
	json_t *document;

	if (length < head_size || memcmp(text, head, head_size) != 0) {
		printf("the answer does not start with the head line and an empty line\n");
		return UNSOUND;
	}
	document = json_loadb(text + head_size, length - head_size, 0, &error);
	if (document == NULL) {
		printf("after the head, not one JSON document: %s (line %d)\n", error.text,
		    error.line);
		return UNSOUND;
	}
	json_decref(document);
	return SOUND;
}

int main(int argc, char **argv)
{
	gchar *text = NULL, *known = NULL;
	gsize length = 0, known_length = 0;
	int verdict = CANNOT_READ;
	const int records = argc == 3 && strcmp(argv[1], "records") == 0;
	const int answer = argc == 4 && strcmp(argv[1], "answer") == 0;

	if (!records && !answer) {
		fprintf(stderr, "usage: json_judge records FILE | json_judge answer FILE CASE\n");
		return CANNOT_READ;
	}
	if (!g_file_get_contents(argv[2], &text, &length, NULL))
		verdict = CANNOT_READ;
	else if (records)
		verdict = judge_records(text, length);
	else if (g_file_get_contents(argv[3], &known, &known_length, NULL) &&
	    head_length(known, known_length) > 0)
		verdict = judge_answer(text, length, known, head_length(known, known_length));
	g_free(known);
	g_free(text);
	return verdict;
}
