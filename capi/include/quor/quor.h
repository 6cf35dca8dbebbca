/* quor.h: the C interface of the scanner runtime and its table compiler.
 *
 * Three opaque handles: a table (compiled from rules or loaded from a
 * ".ltbl" text), a scanner over one input at a time, and a document whose
 * tokens are kept up to date as it is edited. Usable from C99 and C++.
 *
 *   #include <quor/quor.h>
 *   #include <stdio.h>
 *
 *   int main(void) {
 *     quor_table* table = NULL;
 *     quor_messages* msgs = NULL;
 *     if (quor_table_compile_file("calc.rules", 0, &table, &msgs) != QUOR_OK) {
 *       quor_message m;
 *       for (size_t i = 0; quor_messages_get(msgs, i, &m) == QUOR_OK; ++i)
 *         fprintf(stderr, "%s:%ld:%ld: %s\n", m.file, m.line, m.column, m.text);
 *       quor_messages_free(msgs);
 *       return 1;
 *     }
 *     quor_messages_free(msgs);
 *     quor_scanner* scanner = NULL;
 *     quor_scanner_new(table, 0, &scanner);
 *     quor_scanner_scan_buffer(scanner, "x1 = 42 + y", 11);
 *     quor_token tok;
 *     while (quor_scanner_next(scanner, &tok) == QUOR_TOKEN)
 *       printf("%ld:%ld %s %.*s\n", tok.line, tok.column, tok.name, (int)tok.text_size, tok.text);
 *     quor_scanner_free(scanner);
 *     quor_table_free(table);
 *     return 0;
 *   }
 *
 * Every operation returns a status: QUOR_OK (0) or another non-negative
 * result on success, a negative QUOR_E_ code on failure; nothing is thrown
 * and nothing is printed, but for the table loader, which says what is
 * wrong with a table on standard error as the C++ loader does.
 *
 * Ownership: each handle is made by its _new, _compile or _load function,
 * owned by the caller and released by its _free function (which takes NULL).
 * A scanner and a document hold a copy of the table they were made from, so
 * the table may be freed right after. Strings returned (names, texts,
 * messages) belong to the handle they came from and stay valid as each
 * function says. Input handed to a function is copied (a buffer, a pushed
 * chunk, an edit's text): the caller may free it when the call returns.
 *
 * Threads: a handle is used by one thread at a time; different handles,
 * also made from the same table, may be used on different threads at once.
 * A table is only read after it is made, so several threads may make
 * scanners from one table at the same time.
 */

#ifndef QUOR_QUOR_H
#define QUOR_QUOR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(QUOR_C_BUILDING)
#define QUOR_C_API __declspec(dllexport)
#elif defined(__GNUC__)
#define QUOR_C_API __attribute__((visibility("default")))
#else
#define QUOR_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results. */
#define QUOR_OK 0
#define QUOR_TOKEN 1         /* quor_scanner_next(): a token is ready */
#define QUOR_END 2           /* the input has no more tokens */
#define QUOR_MORE 3          /* a push scan needs more bytes to decide the next token */
#define QUOR_E_ARG (-1)      /* a null handle or pointer, or an argument out of range */
#define QUOR_E_NOMEM (-2)    /* memory ran out */
#define QUOR_E_IO (-3)       /* a file cannot be opened or read */
#define QUOR_E_RULES (-4)    /* the rules do not compile (see the messages) */
#define QUOR_E_TABLE (-5)    /* the table text does not load */
#define QUOR_E_SCAN (-6)     /* the table stopped the scan (see quor_scanner_failure()) */
#define QUOR_E_STATE (-7)    /* not now: no input, or a push call on a pull scan or back */
#define QUOR_E_MISMATCH (-8) /* the table's tokens are not those expected */
#define QUOR_E_REFUSED (-9)  /* a document over a table for code points */

/* A short English phrase for a result ("ok", "out of memory", ...); static. */
QUOR_C_API const char* quor_strerror(int status);
/* The library's version, major * 10000 + minor * 100 + patch. */
QUOR_C_API int quor_version(void);

/* ---- Compiler messages. */
typedef struct quor_messages quor_messages;

/* One message of a compile. The strings belong to the message list. */
typedef struct quor_message {
  const char* file;  /* the name the rules were compiled under */
  long line;         /* from 1; 0 when the message names no place */
  long column;       /* from 1; 0 when the message names no place */
  int is_error;      /* 1 an error, 0 a warning */
  const char* text;  /* the message without its place and kind */
  const char* whole; /* the line as the compiler wrote it: "file:line:column: error: ..." */
} quor_message;

/* Message i into *out. QUOR_E_ARG when i is past the last (or a pointer is
 * null), so a loop from 0 ends there. */
QUOR_C_API int quor_messages_get(const quor_messages* msgs, size_t i, quor_message* out);
/* The number of messages; 0 for NULL. */
QUOR_C_API size_t quor_messages_count(const quor_messages* msgs);
QUOR_C_API void quor_messages_free(quor_messages* msgs);

/* ---- Tables. */
typedef struct quor_table quor_table;

/* Compile flags. */
#define QUOR_COMPILE_CODEPOINTS 1 /* %option utf8 rules as %option codepoints */

/* Compiles Size bytes of rules text, naming them Name in messages (NULL:
 * "rules"). On QUOR_OK *table is the new table; on failure it is NULL. When
 * messages is not NULL, *messages receives the compiler's errors and
 * warnings (also on success, when there are warnings; NULL when there are
 * none, or memory ran out); the caller frees them. QUOR_E_RULES when the
 * rules do not compile, QUOR_E_TABLE when the compiled table does not load,
 * QUOR_E_NOMEM, QUOR_E_ARG for a null pointer. */
QUOR_C_API int quor_table_compile(const char* rules, size_t size, const char* name, int flags,
                                  quor_table** table, quor_messages** messages);
/* Reads the rules file Path (named by its path in messages) and compiles it
 * as above; QUOR_E_IO when it cannot be read (one message says why). */
QUOR_C_API int quor_table_compile_file(const char* path, int flags, quor_table** table,
                                       quor_messages** messages);
/* Loads Size bytes of table text (".ltbl"); QUOR_E_TABLE when it does not
 * load (the loader says why on standard error). */
QUOR_C_API int quor_table_load(const char* text, size_t size, quor_table** table);
/* Loads the table file Path; QUOR_E_IO when it cannot be read. */
QUOR_C_API int quor_table_load_file(const char* path, quor_table** table);
QUOR_C_API void quor_table_free(quor_table* table);

/* The table's text, as it was loaded or compiled: another process loads the
 * same table from it. Owned by the table; *size gets its length. */
QUOR_C_API const char* quor_table_text(const quor_table* table, size_t* size);
/* The language name; owned by the table. "" for NULL. */
QUOR_C_API const char* quor_table_language(const quor_table* table);
/* Group scanners: 0 for a table without groups. */
QUOR_C_API int quor_table_groups(const quor_table* table);
/* Name of group Group, or NULL when there is no such group. Owned by the table. */
QUOR_C_API const char* quor_table_group_name(const quor_table* table, int group);
/* Tokens in the name list of Group (-1 for a table without groups; a
 * table with groups numbers them from 0); -1 when there is no such list. */
QUOR_C_API int quor_table_tokens(const quor_table* table, int group);
/* Name of token Number of Group's list, without any pattern part; NULL when
 * either is out of range. Owned by the table. */
QUOR_C_API const char* quor_table_token_name(const quor_table* table, int group, int number);
/* 1 when the table needs lookahead mode to back up ("# lookahead: needed"). */
QUOR_C_API int quor_table_needs_lookahead(const quor_table* table);
/* What the table is over: QUOR_ALPHABET_BYTES, _UTF8 (UTF-8 bytes, columns
 * in characters) or _CODEPOINTS (scanned through a UTF-8 decoder). */
#define QUOR_ALPHABET_BYTES 0
#define QUOR_ALPHABET_UTF8 1
#define QUOR_ALPHABET_CODEPOINTS 2
QUOR_C_API int quor_table_alphabet(const quor_table* table);
/* Checks that the tokens of Group's list (-1 for a table without groups)
 * are Names[0..Count-1] from number 1 on, as a program built against some
 * rules expects. QUOR_E_MISMATCH, with one line on where they part in
 * *why (may be NULL; owned by the library, valid until the next check on
 * the same thread), when they are not: a stale table. */
QUOR_C_API int quor_table_check_tokens(const quor_table* table, int group, const char* const* names,
                                       size_t count, const char** why);

/* ---- Scanners. */
typedef struct quor_scanner quor_scanner;

/* Scanner flags; without either, lookahead mode is on when the table needs it. */
#define QUOR_SCAN_LOOKAHEAD 1 /* lookahead mode on */
#define QUOR_SCAN_EXACT 2     /* lookahead mode off, even for a table that needs it */

/* One token. Its strings belong to the scanner (or document) and stay
 * valid until the next call on it. Offsets and lengths count the input's
 * bytes, or its code points for a table over code points. */
typedef struct quor_token {
  int number;       /* -1 the end, 0 text that forms no token, 1.. the table's tokens */
  int group;        /* the group whose list names it; -1 in a table without groups */
  int64_t offset;   /* of its first byte, from 0 */
  int64_t length;   /* from its first byte to its last */
  long line;        /* of its first byte, from 1 */
  long column;      /* from 1 (characters for a UTF-8 table) */
  const char* name; /* its name, without any pattern part */
  const char*
      text; /* its text in the input's bytes (folded for ignore-case tokens); not NUL-ended */
  size_t text_size;
} quor_token;

/* One token of a batch: a token without its strings. */
typedef struct quor_token_pos {
  int32_t number;
  int32_t group;
  int64_t offset;
  int64_t length;
  int64_t line;
  int64_t column;
} quor_token_pos;

/* A scanner of a copy of Table with no input; QUOR_E_NOMEM, QUOR_E_ARG. */
QUOR_C_API int quor_scanner_new(const quor_table* table, int flags, quor_scanner** scanner);
QUOR_C_API void quor_scanner_free(quor_scanner* scanner);

/* Scans a copy of Size bytes from Data (ending at a NUL byte, as every
 * input does), in place of the input before. */
QUOR_C_API int quor_scanner_scan_buffer(quor_scanner* scanner, const char* data, size_t size);
/* Scans the file Path through a fixed buffer (the file is never held
 * whole). QUOR_E_IO when it cannot be opened; a read error later ends the
 * tokens and quor_scanner_next() answers QUOR_E_IO. */
QUOR_C_API int quor_scanner_scan_file(quor_scanner* scanner, const char* path);
/* Starts a push scan: the input is handed over with quor_scanner_feed() as
 * it arrives, and ended with quor_scanner_finish(). */
QUOR_C_API int quor_scanner_push_begin(quor_scanner* scanner);
/* Hands Size more bytes to the push scan (copied). QUOR_E_STATE without a
 * push scan or after finish. */
QUOR_C_API int quor_scanner_feed(quor_scanner* scanner, const char* data, size_t size);
/* No more bytes: the rest of the push scan's tokens are decided. */
QUOR_C_API int quor_scanner_finish(quor_scanner* scanner);

/* The next token into *token: QUOR_TOKEN; QUOR_END after the last token
 * (again on every later call; *token then holds the end, number -1);
 * QUOR_MORE when a push scan needs more bytes (feed and ask again);
 * QUOR_E_SCAN when the table stopped the scan (a group switch it cannot
 * make), QUOR_E_IO when the file could not be read on, QUOR_E_STATE with
 * no input, QUOR_E_NOMEM. Token may be NULL to skip a token. */
QUOR_C_API int quor_scanner_next(quor_scanner* scanner, quor_token* token);
/* Fills up to Capacity tokens into Tokens, as that many calls of
 * quor_scanner_next() would, and sets *filled to their number. Returns what
 * the call after the last token filled answered: QUOR_TOKEN when the array
 * is full (more may follow), QUOR_END, QUOR_MORE or a failure as above;
 * the tokens filled before a failure are valid. */
QUOR_C_API int quor_scanner_next_batch(quor_scanner* scanner, quor_token_pos* tokens,
                                       size_t capacity, size_t* filled);
/* Why the scan failed, with the place right after the failing token in
 * *line and *column (either may be NULL): 0 none, else the runtime's cause
 * (2 the group stack was empty, 3 no such group, 4 out of memory). */
QUOR_C_API int quor_scanner_failure(const quor_scanner* scanner, long* line, long* column);

/* ---- Documents: tokens kept up to date as the text is edited. */
typedef struct quor_document quor_document;

/* What an edit changed: tokens [first, first + inserted) took the place of
 * removed old ones; those after are the old ones, moved. */
typedef struct quor_change {
  long first;
  long removed;
  long inserted;
} quor_change;

/* An empty document over a copy of Table, with the scanner's flags. A
 * table over code points: QUOR_E_REFUSED. */
QUOR_C_API int quor_document_new(const quor_table* table, int flags, quor_document** document);
QUOR_C_API void quor_document_free(quor_document* document);
/* Replaces the text by a copy of Size bytes and scans all of it. */
QUOR_C_API int quor_document_set_text(quor_document* document, const char* text, size_t size);
/* Removes Removed bytes at Offset and inserts Size bytes of Text there,
 * then brings the tokens up to date; *change (may be NULL) says which
 * changed. QUOR_E_ARG, changing nothing, when the range is outside the text. */
QUOR_C_API int quor_document_edit(quor_document* document, long offset, long removed,
                                  const char* text, size_t size, quor_change* change);
/* Tokens held, the end token included; -1 for NULL. */
QUOR_C_API long quor_document_tokens(const quor_document* document);
/* Token Index into *token (its text valid until the next call on the
 * document); QUOR_E_ARG when Index is not a token's. */
QUOR_C_API int quor_document_token(quor_document* document, long index, quor_token* token);
/* The document's bytes; *size gets their number. Owned by the document,
 * valid until the next call on it. */
QUOR_C_API const char* quor_document_text(quor_document* document, size_t* size);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_QUOR_H */
