/* quor_c_test: the C interface from a C99 program. Each example's rules are
 * compiled through the interface, and its sample scanned one token at a
 * time; the batch form, the file, a push scan in uneven chunks and a
 * document (set whole, then edited) must give the same tokens. Then the
 * failures: rules that do not compile (with the compiler's place), missing
 * files, a table that does not load, a stale table, calls out of turn and a
 * scan the table stops. */

#include <quor/quor.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each sample is tokenised by one plain pull scan over a memory buffer, and that list is the
   reference the other routes are compared with through same_tokens. The comparison only returns 0,
   so its callers wrap it in CHECK, which adds to this count and lets the run go on. The error
   checks run after the samples on small rule texts of their own, and the exit status is 1 when the
   count is not zero. */
static int failures = 0;

/* The condition is evaluated once, so calls with side effects can stand inside it. A failure does
   not leave the function: code that cannot go on needs its own return after the check. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* A scan's tokens, without their texts (the text is compared as a hash). */
typedef struct tokens {
  /* pos and text_hash run in parallel: entry i of both belongs to token i, and both have room for
     cap entries. A null text_hash means the texts are not compared. */
  quor_token_pos* pos;
  unsigned long* text_hash;
  size_t n, cap;
} tokens;

/* Starts at 5381 and takes h * 33 + byte, so "a" gives 177670 and an empty text stays 5381. The
   cast keeps bytes above 127 the same whether char is signed or not, and unsigned overflow simply
   wraps. */
static unsigned long hash_text(const char* s, size_t n) {
  unsigned long h = 5381;
  size_t i;
  for (i = 0; i < n; ++i) h = h * 33u + (unsigned char)s[i];
  return h;
}

static void add_token(tokens* t, const quor_token* k) {
  /* A zeroed list works as an empty one: realloc of a null pointer allocates, and the capacity
     goes 0, 256, 512 and so on. */
  if (t->n == t->cap) {
    t->cap = t->cap ? t->cap * 2 : 256;
    t->pos = (quor_token_pos*)realloc(t->pos, t->cap * sizeof *t->pos);
    t->text_hash = (unsigned long*)realloc(t->text_hash, t->cap * sizeof *t->text_hash);
    if (!t->pos || !t->text_hash) abort();
  }
  t->pos[t->n].number = k->number;
  t->pos[t->n].group = k->group;
  t->pos[t->n].offset = k->offset;
  t->pos[t->n].length = k->length;
  t->pos[t->n].line = k->line;
  t->pos[t->n].column = k->column;
  t->text_hash[t->n] = hash_text(k->text, k->text_size);
  ++t->n;
}

static void free_tokens(tokens* t) {
  free(t->pos);
  free(t->text_hash);
  memset(t, 0, sizeof *t);
}

/* Compared field by field, since memory from realloc leaves any padding between the fields
   undefined and memcmp would read it. */
static int same_pos(const quor_token_pos* a, const quor_token_pos* b) {
  return a->number == b->number && a->group == b->group && a->offset == b->offset &&
         a->length == b->length && a->line == b->line && a->column == b->column;
}

/* Equal tokens; texts compared when both have them. */
static int same_tokens(const tokens* a, const tokens* b, const char* what, const char* example) {
  size_t i;
  /* a is the expected list and b the one under test. The counts must agree first, because the loop
     below indexes both lists up to a->n. */
  if (a->n != b->n) {
    fprintf(stderr, "%s, %s: %lu tokens, not %lu\n", example, what, (unsigned long)b->n,
            (unsigned long)a->n);
    return 0;
  }
  for (i = 0; i < a->n; ++i)
    if (!same_pos(&a->pos[i], &b->pos[i]) ||
        (a->text_hash && b->text_hash && a->text_hash[i] != b->text_hash[i])) {
      fprintf(stderr, "%s, %s: token %lu differs (number %d, offset %ld)\n", example, what,
              (unsigned long)i, (int)a->pos[i].number, (long)a->pos[i].offset);
      return 0;
    }
  return 1;
}

/* Returns a malloc'd copy the caller frees, or NULL when the file does not open; a short read
   aborts. The added zero byte is not counted in *size. */
static char* read_all(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  char* data;
  long n;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = (char*)malloc((size_t)n + 1);
  if (!data || fread(data, 1, (size_t)n, f) != (size_t)n) abort();
  fclose(f);
  data[n] = 0;
  *size = (size_t)n;
  return data;
}

/* The tokens of a pull scan, one at a time, up to the end (which is not kept). */
static int pull(quor_scanner* s, tokens* out) {
  quor_token k;
  int r;
  while ((r = quor_scanner_next(s, &k)) == QUOR_TOKEN) add_token(out, &k);
  /* The code that ended the loop goes back to the caller, which tells a proper end from an error.
     Tokens are appended to out, never replacing what it holds. */
  return r;
}

static void check_example(const char* name, const char* sample) {
  char rules_path[512], sample_path[512];
  quor_table* table = NULL;
  quor_messages* msgs = NULL;
  quor_scanner* s = NULL;
  /* All lists start zeroed so that the frees at the end also hold for doc, edited and full, which
     stay empty for a table over code points. */
  tokens one = {0}, batch = {0}, file = {0}, pushed = {0}, doc = {0}, edited = {0}, full = {0};
  char* text;
  size_t size = 0, at, filled, piece;
  /* A fixed seed cuts the same pieces on each run, so a failing push scan can be repeated. */
  unsigned seed = 12345u;
  quor_token_pos buf[7];
  quor_token k;
  int r;
  long i;

  sprintf(rules_path, "%s/%s/%s.rules", QUOR_EXAMPLES, name, name);
  sprintf(sample_path, "%s/%s/%s", QUOR_EXAMPLES, name, sample);
  r = quor_table_compile_file(rules_path, 0, &table, &msgs);
  quor_messages_free(msgs);
  CHECK(r == QUOR_OK);
  if (r != QUOR_OK) return;
  text = read_all(sample_path, &size);
  CHECK(text != NULL);
  if (!text) return;

  CHECK(quor_scanner_new(table, 0, &s) == QUOR_OK);
  CHECK(quor_scanner_scan_buffer(s, text, size) == QUOR_OK);
  CHECK(pull(s, &one) == QUOR_END);
  /* Without this, an empty reference would match other empty lists and the comparisons would prove
     nothing. */
  CHECK(one.n > 0);
  /* The end again, with its number. */
  CHECK(quor_scanner_next(s, &k) == QUOR_END && k.number == -1);

  /* Batches of 7: the same tokens, the last batch ending at the end. */
  CHECK(quor_scanner_scan_buffer(s, text, size) == QUOR_OK);
  do {
    r = quor_scanner_next_batch(s, buf, sizeof buf / sizeof buf[0], &filled);
    /* The batch is copied before r is looked at, because the call that reports the end can still
       have filled some entries. */
    for (at = 0; at < filled; ++at) {
      quor_token t;
      memset(&t, 0, sizeof t);
      t.number = buf[at].number;
      t.group = buf[at].group;
      t.offset = buf[at].offset;
      t.length = buf[at].length;
      t.line = (long)buf[at].line;
      t.column = (long)buf[at].column;
      /* Batch entries carry no text. The zeroed text_size makes add_token hash nothing, so this
         pointer is not read through. */
      t.text = "";
      add_token(&batch, &t);
    }
  } while (r == QUOR_TOKEN);
  CHECK(r == QUOR_END);
  /* These hashes are all 5381 and would differ from the real ones; a null array makes same_tokens
     compare positions only. */
  free(batch.text_hash);
  batch.text_hash = NULL;
  CHECK(same_tokens(&one, &batch, "batches", name));

  CHECK(quor_scanner_scan_file(s, sample_path) == QUOR_OK);
  CHECK(pull(s, &file) == QUOR_END);
  CHECK(same_tokens(&one, &file, "file", name));

  /* Push: pieces of 1 to 9 bytes, tokens taken after each. */
  CHECK(quor_scanner_push_begin(s) == QUOR_OK);
  for (at = 0; at < size; at += piece) {
    seed = seed * 1103515245u + 12345u;
    /* The remainder is 0 to 8, so a piece has 1 to 9 bytes; the next line cuts the last one to
       what is left. The upper bits are used because the low bits of such a generator repeat
       quickly. */
    piece = 1 + (seed >> 16) % 9;
    if (piece > size - at) piece = size - at;
    CHECK(quor_scanner_feed(s, text + at, piece) == QUOR_OK);
    while ((r = quor_scanner_next(s, &k)) == QUOR_TOKEN) add_token(&pushed, &k);
    /* Even after the last piece the scanner asks for more, since only quor_scanner_finish tells it
       that the input is over. Tokens held back until then are appended to pushed by the pull
       below. */
    CHECK(r == QUOR_MORE);
  }
  CHECK(quor_scanner_finish(s) == QUOR_OK);
  CHECK(pull(s, &pushed) == QUOR_END);
  CHECK(same_tokens(&one, &pushed, "push", name));
  CHECK(quor_scanner_feed(s, "x", 1) == QUOR_E_STATE);
  quor_scanner_free(s);

  if (quor_table_alphabet(table) != QUOR_ALPHABET_CODEPOINTS) {
    quor_document* d = NULL;
    quor_change change;
    const char* ins = "/* x */ 12";
    /* The edit removes 3 bytes from here, so a sample needs at least 5 bytes: with 5, half is 2
       and the removal ends exactly at the end. */
    long half = (long)size / 2;
    CHECK(quor_document_new(table, 0, &d) == QUOR_OK);
    CHECK(quor_document_set_text(d, text, size) == QUOR_OK);
    for (i = 0; i < quor_document_tokens(d); ++i) {
      CHECK(quor_document_token(d, i, &k) == QUOR_OK);
      /* The document counts the end as a token numbered -1, while pull() drops it, so it is left
         out here to keep the lists comparable. */
      if (k.number != -1) add_token(&doc, &k);
    }
    CHECK(same_tokens(&one, &doc, "document", name));
    CHECK(quor_document_token(d, quor_document_tokens(d), &k) == QUOR_E_ARG);

    /* An edit in the middle: the tokens of a whole scan of the new text. */
    CHECK(quor_document_edit(d, half, 3, ins, strlen(ins), &change) == QUOR_OK);
    CHECK(change.first >= 0 && change.first <= quor_document_tokens(d));
    for (i = 0; i < quor_document_tokens(d); ++i) {
      CHECK(quor_document_token(d, i, &k) == QUOR_OK);
      if (k.number != -1) add_token(&edited, &k);
    }
    {
      size_t n = 0;
      const char* now = quor_document_text(d, &n);
      /* The inserted text has 10 bytes, so a sample of 100 bytes must now have 107. */
      CHECK(n == size - 3 + strlen(ins));
      /* The earlier scanner is already freed, so s takes a new one. It scans the document's own
         text, which is why d is freed only afterwards. */
      CHECK(quor_scanner_new(table, 0, &s) == QUOR_OK);
      CHECK(quor_scanner_scan_buffer(s, now, n) == QUOR_OK);
      CHECK(pull(s, &full) == QUOR_END);
      quor_scanner_free(s);
    }
    CHECK(same_tokens(&full, &edited, "document edit", name));
    CHECK(quor_document_edit(d, (long)size * 2, 0, "", 0, NULL) == QUOR_E_ARG);
    CHECK(quor_document_edit(d, 0, -1, "", 0, NULL) == QUOR_E_ARG);
    quor_document_free(d);
  } else {
    quor_document* d = NULL;
    CHECK(quor_document_new(table, 0, &d) == QUOR_E_REFUSED && d == NULL);
  }

  free_tokens(&one);
  free_tokens(&batch);
  free_tokens(&file);
  free_tokens(&pushed);
  free_tokens(&doc);
  free_tokens(&edited);
  free_tokens(&full);
  free(text);
  quor_table_free(table);
}

static void check_errors(void) {
  quor_table* table = NULL;
  quor_messages* msgs = NULL;
  quor_message m;
  quor_scanner* s = NULL;
  quor_token k;
  const char* why = NULL;
  const char* names[3];
  const char* bad = "%language bad\nA  a\nB  [b-\n";
  const char* good = "%language two\nA  a+\nB  b\n";
  const char* nest = "%group outer\nX x\nC \\) pop\n";
  int r, seen = 0;
  size_t i;

  /* Rules that do not compile: the compiler's message, at its place. */
  r = quor_table_compile(bad, strlen(bad), "bad.rules", 0, &table, &msgs);
  CHECK(r == QUOR_E_RULES && table == NULL);
  CHECK(quor_messages_count(msgs) >= 1);
  /* The loop ends at the first index that is refused. Messages that are not errors are passed
     over, and seen makes sure at least one error came. */
  for (i = 0; quor_messages_get(msgs, i, &m) == QUOR_OK; ++i)
    if (m.is_error) {
      seen = 1;
      CHECK(strcmp(m.file, "bad.rules") == 0);
      CHECK(m.line == 3);
      CHECK(m.column >= 1);
      CHECK(strstr(m.whole, m.text) != NULL && strstr(m.whole, "bad.rules:3:") == m.whole);
    }
  CHECK(seen);
  CHECK(quor_messages_get(msgs, quor_messages_count(msgs), &m) == QUOR_E_ARG);
  quor_messages_free(msgs);

  /* Missing files. */
  CHECK(quor_table_compile_file("/nonexistent/x.rules", 0, &table, &msgs) == QUOR_E_IO);
  CHECK(quor_messages_count(msgs) == 1);
  quor_messages_free(msgs);
  CHECK(quor_table_load_file("/nonexistent/x.ltbl", &table) == QUOR_E_IO && table == NULL);
  CHECK(quor_table_load("not a table", 11, &table) == QUOR_E_TABLE && table == NULL);
  CHECK(quor_table_compile(NULL, 1, NULL, 0, &table, NULL) == QUOR_E_ARG);

  /* A table, its names, and a stale copy of what a program expects. */
  CHECK(quor_table_compile(good, strlen(good), NULL, 0, &table, &msgs) == QUOR_OK);
  quor_messages_free(msgs);
  CHECK(strcmp(quor_table_language(table), "two") == 0);
  CHECK(quor_table_groups(table) == 0);
  /* Group -1 addresses a table without groups. The count of 3 covers the numbers 0 to 2, with A as
     1 and B as 2, so number 3 has no name. */
  CHECK(quor_table_tokens(table, -1) == 3);
  CHECK(strcmp(quor_table_token_name(table, -1, 1), "A") == 0);
  CHECK(quor_table_token_name(table, -1, 3) == NULL);
  names[0] = "A";
  names[1] = "B";
  CHECK(quor_table_check_tokens(table, -1, names, 2, &why) == QUOR_OK);
  /* names[0] stands for token 1, so a wrong names[1] is reported as token 2. The list must also
     have the exact length: three names or one are refused below. */
  names[1] = "C";
  CHECK(quor_table_check_tokens(table, -1, names, 2, &why) == QUOR_E_MISMATCH);
  CHECK(why != NULL && strstr(why, "token 2") != NULL && strstr(why, "'C'") != NULL);
  names[1] = "B";
  names[2] = "D";
  CHECK(quor_table_check_tokens(table, -1, names, 3, &why) == QUOR_E_MISMATCH);
  CHECK(quor_table_check_tokens(table, -1, names, 1, &why) == QUOR_E_MISMATCH);

  /* The table's text loads as the same table. */
  {
    size_t n = 0;
    const char* t = quor_table_text(table, &n);
    quor_table* again = NULL;
    CHECK(n > 0 && quor_table_load(t, n, &again) == QUOR_OK);
    CHECK(quor_table_tokens(again, -1) == 3);
    quor_table_free(again);
  }

  /* Calls out of turn. */
  CHECK(quor_scanner_new(table, 0, &s) == QUOR_OK);
  CHECK(quor_scanner_next(s, &k) == QUOR_E_STATE);
  CHECK(quor_scanner_feed(s, "a", 1) == QUOR_E_STATE);
  CHECK(quor_scanner_finish(s) == QUOR_E_STATE);
  CHECK(quor_scanner_scan_file(s, "/nonexistent/x.txt") == QUOR_E_IO);
  /* The failed file scan before this must leave the scanner usable, and the refused feed after it
     must not disturb the buffer scan: "aab" still gives "aa", then "b" at offset 2. */
  CHECK(quor_scanner_scan_buffer(s, "aab", 3) == QUOR_OK);
  CHECK(quor_scanner_feed(s, "a", 1) == QUOR_E_STATE);
  CHECK(quor_scanner_next(s, &k) == QUOR_TOKEN && k.number == 1 && k.text_size == 2);
  CHECK(strcmp(k.name, "A") == 0 && memcmp(k.text, "aa", 2) == 0);
  CHECK(quor_scanner_next(s, &k) == QUOR_TOKEN && k.number == 2 && k.offset == 2);
  CHECK(quor_scanner_next(s, &k) == QUOR_END);
  quor_scanner_free(s);
  quor_table_free(table);
  /* s still holds the freed scanner's address here, so the check shows that a refused call sets it
     to NULL. */
  CHECK(quor_scanner_new(NULL, 0, &s) == QUOR_E_ARG && s == NULL);

  /* A pop with the group stack empty stops the scan, after the token. */
  CHECK(quor_table_compile(nest, strlen(nest), NULL, 0, &table, NULL) == QUOR_OK);
  CHECK(quor_scanner_new(table, 0, &s) == QUOR_OK);
  CHECK(quor_scanner_scan_buffer(s, "x)x", 3) == QUOR_OK);
  CHECK(quor_scanner_next(s, &k) == QUOR_TOKEN && strcmp(k.name, "X") == 0);
  CHECK(quor_scanner_next(s, &k) == QUOR_TOKEN && strcmp(k.name, "C") == 0);
  /* In "x)x" the parenthesis at column 2 is still delivered as C; the failed pop shows only on
     this call, placed at column 3. Asking again must return the same error. */
  r = quor_scanner_next(s, &k);
  CHECK(r == QUOR_E_SCAN);
  {
    long line = 0, col = 0;
    CHECK(quor_scanner_failure(s, &line, &col) == 2 && line == 1 && col == 3);
  }
  CHECK(quor_scanner_next(s, &k) == r);
  quor_scanner_free(s);
  quor_table_free(table);
  CHECK(strcmp(quor_strerror(QUOR_E_IO), "cannot read the file") == 0);
}

int main(void) {
  /* Each pair is an example's directory, which also names its rules file, and the sample inside
     it. */
  static const char* const examples[][2] = {
      {"calc", "sample.calc"},   {"clike", "sample.c"},       {"comments", "sample.txt"},
      {"heredoc", "sample.txt"}, {"python", "sample.py"},     {"strings", "sample.txt"},
      {"unicode", "sample.txt"}, {"properties", "sample.txt"}};
  size_t i;
  for (i = 0; i < sizeof examples / sizeof examples[0]; ++i)
    check_example(examples[i][0], examples[i][1]);
  check_errors();
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
