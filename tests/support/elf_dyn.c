// SPDX-License-Identifier: MIT
/*
 * elf_dyn: what the dynamic loader sees of one ELF file, without readelf.
 * Plain C and the C library only, so that it links statically for a device
 * and runs where nothing but a shell is.  ELF32 and ELF64, either byte order.
 *
 * usage: elf_dyn FILE
 *
 * Output, one fact a line, a key, one blank, then its value, in this order:
 *   class ELF32|ELF64
 *   data little-endian|big-endian
 *   machine NUMBER NAME          e_machine; NAME is "-" for one not in the table
 *   type EXEC|DYN|REL|CORE|NUMBER
 *   interpreter PATH             PT_INTERP, when there is one
 *   soname NAME                  DT_SONAME
 *   needed NAME                  DT_NEEDED, one line each, in their order
 *   rpath PATH[:PATH...]         DT_RPATH
 *   runpath PATH[:PATH...]       DT_RUNPATH
 *   symbol TYPE BIND NAME[@@VERSION|@VERSION]
 *                                each defined dynamic symbol (not the null
 *                                one, not an undefined one), in the table's
 *                                order; TYPE FUNC, IFUNC, OBJECT, TLS,
 *                                NOTYPE... and BIND GLOBAL, WEAK, LOCAL,
 *                                UNIQUE, as readelf names them; @@ is the
 *                                default version a reference without one
 *                                binds to, @ a version only a versioned
 *                                reference reaches; a section's symbol,
 *                                which has no name, is named by its section
 *   flags NAME...                DT_FLAGS: ORIGIN, SYMBOLIC, TEXTREL,
 *                                BIND_NOW, STATIC_TLS; a bit without a
 *                                name as 0xN
 *   flags_1 NAME...              DT_FLAGS_1: NOW, NODELETE, ORIGIN, PIE...,
 *                                as readelf names them; 0xN for the rest
 *   segment TYPE FLAGS ALIGN     each program header, in their order: TYPE
 *                                LOAD, INTERP, GNU_RELRO, GNU_STACK... (0xN
 *                                for one without a name), FLAGS its
 *                                permissions, of R, W and E ("-" for none),
 *                                ALIGN its p_align as 0xN
 *   undefined TYPE BIND NAME[@VERSION]
 *                                each undefined dynamic symbol (a reference
 *                                the loader binds elsewhere), in the
 *                                table's order, with the version it needs
 *   verdef VERSION               each version the file defines, in their
 *                                order, not the file's own name (the base)
 *   verneed FILE VERSION         each version the file needs, and the
 *                                library (its DT_NEEDED name) it needs it of
 *   symtab TYPE BIND VISIBILITY NAME
 *                                each defined symbol of the full symbol
 *                                table (.symtab, gone once stripped) that
 *                                is not LOCAL; VISIBILITY DEFAULT,
 *                                INTERNAL, HIDDEN or PROTECTED
 * The dynamic section and symbols are read through the section headers
 * (.dynamic, .dynsym, .symtab, .gnu.version, .gnu.version_d, .gnu.version_r
 * and the string tables they link to), which the dynamic linker's output
 * always has; the segments through the program headers.
 *
 * Exit status: 0 read, 1 not an ELF file (or one cut short: what was read is
 * printed first), 2 no such file or wrong usage.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { READ = 0, NOT_ELF = 1, CANNOT_READ = 2 };
enum { PT_INTERP = 3, SHT_SYMTAB = 2, SHT_DYNAMIC = 6, SHT_DYNSYM = 11 };
enum { DT_NULL = 0, DT_NEEDED = 1, DT_SONAME = 14, DT_RPATH = 15, DT_RUNPATH = 29, DT_FLAGS = 30 };
#define DT_FLAGS_1 0x6ffffffbu
#define SHT_GNU_VERDEF 0x6ffffffdu
#define SHT_GNU_VERNEED 0x6ffffffeu
#define VER_FLG_BASE 0x1u
#define SHT_GNU_VERSYM 0x6fffffffu
#define VERSYM_HIDDEN 0x8000u
#define VERSYM_INDEX 0x7fffu
/* The largest file read: ample for a shared library or a program. */
#define MAX_FILE_BYTES (256u * 1024u * 1024u)

/* An ELF file in memory, and how to read its fields. */
struct elf {
	const unsigned char *bytes;
	size_t size;
	int wide; /* ELF64 */
	int big;  /* big-endian */
	int cut;  /* a field past the end was asked for */
};

/* A section header's fields that are used here. */
struct section {
	uint32_t name;
	uint32_t type;
	uint64_t offset;
	uint64_t size;
	uint32_t link;
	uint64_t entsize;
};

static const struct {
	unsigned number;
	const char *name;
} MACHINES[] = {
    {3, "i386"},
    {8, "MIPS"},
    {20, "PowerPC"},
    {21, "PowerPC64"},
    {40, "ARM"},
    {62, "x86-64"},
    {183, "AArch64"},
    {243, "RISC-V"},
};

static const char *const TYPES[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};

static uint64_t field(struct elf *e, uint64_t at, unsigned width)
{
	uint64_t value = 0;

	if (at > e->size || width > e->size - at) {
		e->cut = 1;
		return 0;
	}
	for (unsigned i = 0; i < width; i++) {
		unsigned byte = e->big ? i : width - 1 - i;
		value = value << 8 | e->bytes[at + byte];
	}
	return value;
}

/* A field that is 4 bytes in ELF32 and 8 in ELF64. */
static uint64_t word(struct elf *e, uint64_t at32, uint64_t at64)
{
	return e->wide ? field(e, at64, 8) : field(e, at32, 4);
}

/* The NUL-terminated text at offset in a string table, or "" when it is
 * not one. */
static const char *text_at(struct elf *e, const struct section *table, uint64_t offset)
{
	uint64_t at = table->offset + offset;

	if (offset >= table->size || table->offset > e->size || at >= e->size ||
	    memchr(e->bytes + at, '\0', e->size - at) == NULL) {
		e->cut = 1;
		return "";
	}
	return (const char *)e->bytes + at;
}

static int read_section(struct elf *e, uint64_t index, struct section *s)
{
	uint64_t shoff = word(e, 32, 40);
	uint64_t count = field(e, e->wide ? 60 : 48, 2);
	uint64_t entsize = field(e, e->wide ? 58 : 46, 2);
	uint64_t at = shoff + index * entsize;

	if (index >= count)
		return -1;
	s->name = (uint32_t)field(e, at, 4);
	s->type = (uint32_t)field(e, at + 4, 4);
	s->offset = word(e, at + 16, at + 24);
	s->size = word(e, at + 20, at + 32);
	s->link = (uint32_t)field(e, at + (e->wide ? 40 : 24), 4);
	s->entsize = word(e, at + 36, at + 56);
	return e->cut ? -1 : 0;
}

/* The first section of a type; -1 when there is none. */
static int find_section(struct elf *e, uint32_t type, struct section *s)
{
	uint64_t count = field(e, e->wide ? 60 : 48, 2);

	for (uint64_t i = 1; i < count; i++)
		if (read_section(e, i, s) == 0 && s->type == type)
			return 0;
	return -1;
}

static void print_header(struct elf *e)
{
	unsigned machine = (unsigned)field(e, 18, 2);
	unsigned type = (unsigned)field(e, 16, 2);
	static const char *const KINDS[] = {"NONE", "REL", "EXEC", "DYN", "CORE"};
	const char *name = "-";

	for (size_t i = 0; i < sizeof MACHINES / sizeof MACHINES[0]; i++)
		if (MACHINES[i].number == machine)
			name = MACHINES[i].name;
	printf("class %s\n", e->wide ? "ELF64" : "ELF32");
	printf("data %s\n", e->big ? "big-endian" : "little-endian");
	printf("machine %u %s\n", machine, name);
	if (type < sizeof KINDS / sizeof KINDS[0])
		printf("type %s\n", KINDS[type]);
	else
		printf("type %u\n", type);
}

static void print_interpreter(struct elf *e)
{
	uint64_t phoff = word(e, 28, 32);
	uint64_t count = field(e, e->wide ? 56 : 44, 2);
	uint64_t entsize = field(e, e->wide ? 54 : 42, 2);

	for (uint64_t i = 0; i < count && !e->cut; i++) {
		uint64_t at = phoff + i * entsize;
		uint64_t offset = word(e, at + 4, at + 8);
		uint64_t size = word(e, at + 16, at + 32);

		if (field(e, at, 4) != PT_INTERP)
			continue;
		if (offset > e->size || size > e->size - offset || size == 0) {
			e->cut = 1;
			return;
		}
		const unsigned char *path = e->bytes + offset;
		const unsigned char *end = memchr(path, '\0', size);

		/* The path without its NUL. */
		printf("interpreter %.*s\n", (int)(end ? end - path : (long)size),
		    (const char *)path);
	}
}

static void print_dynamic(struct elf *e)
{
	static const struct {
		uint64_t tag;
		const char *key;
	} SHOWN[] = {
	    {DT_SONAME, "soname"},
	    {DT_NEEDED, "needed"},
	    {DT_RPATH, "rpath"},
	    {DT_RUNPATH, "runpath"},
	};
	struct section dynamic, strings;
	uint64_t step = e->wide ? 16 : 8;

	if (find_section(e, SHT_DYNAMIC, &dynamic) != 0 ||
	    read_section(e, dynamic.link, &strings) != 0)
		return;
	/* Each key's entries together, in the order of the output. */
	for (size_t k = 0; k < sizeof SHOWN / sizeof SHOWN[0]; k++)
		for (uint64_t at = 0; at + step <= dynamic.size && !e->cut; at += step) {
			uint64_t tag = word(e, dynamic.offset + at, dynamic.offset + at);
			uint64_t value = word(e, dynamic.offset + at + 4, dynamic.offset + at + 8);

			if (tag == DT_NULL)
				break;
			if (tag == SHOWN[k].tag)
				printf("%s %s\n", SHOWN[k].key, text_at(e, &strings, value));
		}
}

/* The name of version index in the version definitions, or NULL. */
static const char *version_name(struct elf *e, const struct section *verdef, unsigned index)
{
	struct section strings;
	uint64_t at = verdef->offset;

	if (read_section(e, verdef->link, &strings) != 0)
		return NULL;
	for (unsigned n = 0; n < 0x10000u && !e->cut; n++) {
		uint64_t next = field(e, at + 16, 4);

		if (field(e, at + 4, 2) == index && field(e, at + 6, 2) > 0)
			return text_at(e, &strings, field(e, at + field(e, at + 12, 4), 4));
		if (next == 0)
			break;
		at += next;
	}
	return NULL;
}

/* The name of version index in the version needs, or NULL. */
static const char *needed_version(struct elf *e, const struct section *verneed, unsigned index)
{
	struct section strings;
	uint64_t at = verneed->offset;

	if (read_section(e, verneed->link, &strings) != 0)
		return NULL;
	for (unsigned n = 0; n < 0x10000u && !e->cut; n++) {
		uint64_t aux = at + field(e, at + 8, 4);
		uint64_t next = field(e, at + 12, 4);

		for (uint64_t k = field(e, at + 2, 2); k > 0 && !e->cut; k--) {
			if (field(e, aux + 6, 2) == index)
				return text_at(e, &strings, field(e, aux + 8, 4));
			if (field(e, aux + 12, 4) == 0)
				break;
			aux += field(e, aux + 12, 4);
		}
		if (next == 0)
			break;
		at += next;
	}
	return NULL;
}

/* A symbol's type and binding, as readelf names them. */
static void kind_texts(unsigned info, char type_text[16], char bind_text[16])
{
	static const char *const BINDS[] = {"LOCAL", "GLOBAL", "WEAK"};
	unsigned type = info & 0xfu;
	unsigned bind = info >> 4;

	if (type < sizeof TYPES / sizeof TYPES[0])
		snprintf(type_text, 16, "%s", TYPES[type]);
	else
		snprintf(type_text, 16, type == 10 ? "IFUNC" : "%u", type);
	if (bind < sizeof BINDS / sizeof BINDS[0])
		snprintf(bind_text, 16, "%s", BINDS[bind]);
	else
		snprintf(bind_text, 16, bind == 10 ? "UNIQUE" : "%u", bind);
}

/* The version tables of the dynamic symbols; a flag is 0 for one missing. */
struct versions {
	struct section versyms, verdefs, verneeds;
	int has_versyms, has_verdefs, has_verneeds;
};

static void print_symbol(struct elf *e, const struct section *strings, uint64_t at, unsigned versym,
    const struct versions *v)
{
	unsigned info = (unsigned)field(e, at + (e->wide ? 4 : 12), 1);
	unsigned shndx = (unsigned)field(e, at + (e->wide ? 6 : 14), 2);
	const char *version = NULL;
	const char *name = text_at(e, strings, field(e, at, 4));
	char type_text[16], bind_text[16];

	if (shndx == 0)
		return;
	/* A section's symbol goes by its section's name, as readelf shows it. */
	if ((info & 0xfu) == 3 && *name == '\0') {
		struct section names, section;

		if (read_section(e, field(e, e->wide ? 62 : 50, 2), &names) == 0 &&
		    read_section(e, shndx, &section) == 0)
			name = text_at(e, &names, section.name);
	}
	kind_texts(info, type_text, bind_text);
	/* Indices 0 and 1 are the local and the global scope: no version. */
	if (v->has_verdefs && (versym & VERSYM_INDEX) > 1)
		version = version_name(e, &v->verdefs, versym & VERSYM_INDEX);
	printf("symbol %s %s %s", type_text, bind_text, name);
	if (version != NULL)
		printf("%s%s", versym & VERSYM_HIDDEN ? "@" : "@@", version);
	printf("\n");
}

/* A reference: its version is one the file needs of a library. */
static void print_undefined(struct elf *e, const struct section *strings, uint64_t at,
    unsigned versym, const struct versions *v)
{
	unsigned info = (unsigned)field(e, at + (e->wide ? 4 : 12), 1);
	unsigned shndx = (unsigned)field(e, at + (e->wide ? 6 : 14), 2);
	const char *version = NULL;
	char type_text[16], bind_text[16];

	if (shndx != 0)
		return;
	kind_texts(info, type_text, bind_text);
	if (v->has_verneeds && (versym & VERSYM_INDEX) > 1)
		version = needed_version(e, &v->verneeds, versym & VERSYM_INDEX);
	printf("undefined %s %s %s", type_text, bind_text, text_at(e, strings, field(e, at, 4)));
	if (version != NULL)
		printf("@%s", version);
	printf("\n");
}

typedef void symbol_printer(struct elf *e, const struct section *strings, uint64_t at,
    unsigned versym, const struct versions *v);

static void print_symbols(struct elf *e, symbol_printer *print)
{
	struct section symbols, strings;
	struct versions v;
	uint64_t step = e->wide ? 24 : 16;

	if (find_section(e, SHT_DYNSYM, &symbols) != 0 ||
	    read_section(e, symbols.link, &strings) != 0)
		return;
	v.has_versyms = find_section(e, SHT_GNU_VERSYM, &v.versyms) == 0;
	v.has_verdefs = find_section(e, SHT_GNU_VERDEF, &v.verdefs) == 0;
	v.has_verneeds = find_section(e, SHT_GNU_VERNEED, &v.verneeds) == 0;
	for (uint64_t i = 1; (i + 1) * step <= symbols.size && !e->cut; i++) {
		unsigned versym =
		    v.has_versyms ? (unsigned)field(e, v.versyms.offset + 2 * i, 2) : 0;

		print(e, &strings, symbols.offset + i * step, versym, &v);
	}
}

/* The value of the first dynamic entry with tag; 0 when there is none. */
static uint64_t dynamic_value(struct elf *e, uint64_t wanted, int *found)
{
	struct section dynamic;
	uint64_t step = e->wide ? 16 : 8;

	*found = 0;
	if (find_section(e, SHT_DYNAMIC, &dynamic) != 0)
		return 0;
	for (uint64_t at = 0; at + step <= dynamic.size && !e->cut; at += step) {
		uint64_t tag = word(e, dynamic.offset + at, dynamic.offset + at);

		if (tag == DT_NULL)
			break;
		if (tag == wanted) {
			*found = 1;
			return word(e, dynamic.offset + at + 4, dynamic.offset + at + 8);
		}
	}
	return 0;
}

/* key and the name of each bit set in value, by its place in names (NULL
 * for a bit without one, shown as 0xN). */
static void print_bits(const char *key, uint64_t value, const char *const *names, unsigned count)
{
	printf("%s", key);
	for (unsigned bit = 0; bit < 64; bit++) {
		if (!(value >> bit & 1u))
			continue;
		if (bit < count && names[bit] != NULL)
			printf(" %s", names[bit]);
		else
			printf(" 0x%llx", (unsigned long long)(UINT64_C(1) << bit));
	}
	printf("\n");
}

static void print_flags(struct elf *e)
{
	static const char *const FLAGS[] = {"ORIGIN", "SYMBOLIC", "TEXTREL", "BIND_NOW",
	    "STATIC_TLS"};
	static const char *const FLAGS_1[] = {"NOW", "GLOBAL", "GROUP", "NODELETE", "LOADFLTR",
	    "INITFIRST", "NOOPEN", "ORIGIN", "DIRECT", "TRANS", "INTERPOSE", "NODEFLIB", "NODUMP",
	    "CONFALT", "ENDFILTEE", "DISPRELDNE", "DISPRELPND", "NODIRECT", "IGNMULDEF", "NOKSYMS",
	    "NOHDR", "EDITED", "NORELOC", "SYMINTPOSE", "GLOBAUDIT", "SINGLETON", "STUB", "PIE"};
	int found;
	uint64_t value = dynamic_value(e, DT_FLAGS, &found);

	if (found)
		print_bits("flags", value, FLAGS, sizeof FLAGS / sizeof FLAGS[0]);
	value = dynamic_value(e, DT_FLAGS_1, &found);
	if (found)
		print_bits("flags_1", value, FLAGS_1, sizeof FLAGS_1 / sizeof FLAGS_1[0]);
}

static void print_segments(struct elf *e)
{
	static const char *const KINDS[] = {"NULL", "LOAD", "DYNAMIC", "INTERP", "NOTE", "SHLIB",
	    "PHDR", "TLS"};
	static const char *const GNU_KINDS[] = {"GNU_EH_FRAME", "GNU_STACK", "GNU_RELRO",
	    "GNU_PROPERTY"};
	uint64_t phoff = word(e, 28, 32);
	uint64_t count = field(e, e->wide ? 56 : 44, 2);
	uint64_t entsize = field(e, e->wide ? 54 : 42, 2);

	for (uint64_t i = 0; i < count && !e->cut; i++) {
		uint64_t at = phoff + i * entsize;
		uint32_t type = (uint32_t)field(e, at, 4);
		uint32_t flags = (uint32_t)field(e, at + (e->wide ? 4 : 24), 4);
		uint64_t align = word(e, at + 28, at + 48);
		char rights[4] = "-", *r = rights;

		if (e->cut)
			return;
		if (type < sizeof KINDS / sizeof KINDS[0])
			printf("segment %s", KINDS[type]);
		else if (type >= 0x6474e550u && type - 0x6474e550u < 4)
			printf("segment %s", GNU_KINDS[type - 0x6474e550u]);
		else
			printf("segment 0x%lx", (unsigned long)type);
		/* p_flags: 4 read, 2 write, 1 execute. */
		if (flags & 4u)
			*r++ = 'R';
		if (flags & 2u)
			*r++ = 'W';
		if (flags & 1u)
			*r++ = 'E';
		if (r != rights)
			*r = '\0';
		printf(" %s 0x%llx\n", rights, (unsigned long long)align);
	}
}

/* The versions the file defines, not the base one (the file's own name). */
static void print_verdefs(struct elf *e)
{
	struct section verdef, strings;
	uint64_t at;

	if (find_section(e, SHT_GNU_VERDEF, &verdef) != 0 ||
	    read_section(e, verdef.link, &strings) != 0)
		return;
	at = verdef.offset;
	for (unsigned n = 0; n < 0x10000u && !e->cut; n++) {
		uint64_t next = field(e, at + 16, 4);

		if (!(field(e, at + 2, 2) & VER_FLG_BASE) && field(e, at + 6, 2) > 0)
			printf("verdef %s\n",
			    text_at(e, &strings, field(e, at + field(e, at + 12, 4), 4)));
		if (next == 0)
			break;
		at += next;
	}
}

/* The versions the file needs, each with the library it needs it of. */
static void print_verneeds(struct elf *e)
{
	struct section verneed, strings;
	uint64_t at;

	if (find_section(e, SHT_GNU_VERNEED, &verneed) != 0 ||
	    read_section(e, verneed.link, &strings) != 0)
		return;
	at = verneed.offset;
	for (unsigned n = 0; n < 0x10000u && !e->cut; n++) {
		uint64_t aux = at + field(e, at + 8, 4);
		uint64_t next = field(e, at + 12, 4);
		const char *file = text_at(e, &strings, field(e, at + 4, 4));

		for (uint64_t k = field(e, at + 2, 2); k > 0 && !e->cut; k--) {
			printf("verneed %s %s\n", file, text_at(e, &strings, field(e, aux + 8, 4)));
			if (field(e, aux + 12, 4) == 0)
				break;
			aux += field(e, aux + 12, 4);
		}
		if (next == 0)
			break;
		at += next;
	}
}

static void print_symtab(struct elf *e)
{
	static const char *const VISIBILITIES[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
	struct section symbols, strings;
	uint64_t step = e->wide ? 24 : 16;

	if (find_section(e, SHT_SYMTAB, &symbols) != 0 ||
	    read_section(e, symbols.link, &strings) != 0)
		return;
	for (uint64_t i = 1; (i + 1) * step <= symbols.size && !e->cut; i++) {
		uint64_t at = symbols.offset + i * step;
		unsigned info = (unsigned)field(e, at + (e->wide ? 4 : 12), 1);
		unsigned other = (unsigned)field(e, at + (e->wide ? 5 : 13), 1);
		unsigned shndx = (unsigned)field(e, at + (e->wide ? 6 : 14), 2);
		char type_text[16], bind_text[16];

		if (shndx == 0 || info >> 4 == 0)
			continue;
		kind_texts(info, type_text, bind_text);
		printf("symtab %s %s %s %s\n", type_text, bind_text, VISIBILITIES[other & 3u],
		    text_at(e, &strings, field(e, at, 4)));
	}
}

/* The file's bytes, or NULL (why said on standard error). */
static unsigned char *read_whole(const char *path, size_t *size)
{
	FILE *in = fopen(path, "rb");
	unsigned char *bytes = NULL;
	size_t used = 0, room = 0;

	if (in == NULL) {
		perror(path);
		return NULL;
	}
	for (;;) {
		if (used == room) {
			unsigned char *more;

			room = room ? room * 2 : 65536;
			more = room <= MAX_FILE_BYTES ? realloc(bytes, room) : NULL;
			if (more == NULL) {
				fprintf(stderr, "%s: larger than this reader takes\n", path);
				free(bytes);
				bytes = NULL;
				break;
			}
			bytes = more;
		}
		size_t got = fread(bytes + used, 1, room - used, in);
		used += got;
		if (got == 0)
			break;
	}
	if (bytes != NULL && ferror(in)) {
		perror(path);
		free(bytes);
		bytes = NULL;
	}
	fclose(in);
	*size = used;
	return bytes;
}

int main(int argc, char **argv)
{
	struct elf e = {0};
	unsigned char *bytes;
	int status = READ;

	if (argc != 2) {
		fprintf(stderr, "usage: elf_dyn FILE\n");
		return CANNOT_READ;
	}
	bytes = read_whole(argv[1], &e.size);
	if (bytes == NULL)
		return CANNOT_READ;
	e.bytes = bytes;
	if (e.size < 52 || memcmp(bytes, "\177ELF", 4) != 0 || (bytes[4] != 1 && bytes[4] != 2) ||
	    (bytes[5] != 1 && bytes[5] != 2)) {
		fprintf(stderr, "%s: not an ELF file\n", argv[1]);
		status = NOT_ELF;
	} else {
		e.wide = bytes[4] == 2;
		e.big = bytes[5] == 2;
		print_header(&e);
		print_interpreter(&e);
		print_dynamic(&e);
		print_symbols(&e, print_symbol);
		print_flags(&e);
		print_segments(&e);
		print_symbols(&e, print_undefined);
		print_verdefs(&e);
		print_verneeds(&e);
		print_symtab(&e);
		if (e.cut) {
			fprintf(stderr, "%s: an ELF file cut short or out of shape\n", argv[1]);
			status = NOT_ELF;
		}
	}
	free(bytes);
	return status;
}
