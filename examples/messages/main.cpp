// Messages arriving in pieces, scanned as they come: the program reads FILE
// as a program reads a connection, in pieces of 1 to 16 bytes (one fixed
// sequence of sizes, so that every run prints the same), hands each piece
// to a push stream and prints each token as soon as the scanner has it:
// the piece that completed it, its place, its name and its text.
//
//   messages_push FILE

#include <quor/QuorStreams.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "messages_tokens.h"

namespace {

// Takes every token the bytes fed so far decide (piece 0: the input has
// ended); false when the scan ended or failed (then ok says which).
bool takeTokens(quor::CQuorScanner& scanner, long piece, bool& ok) {
  for (;;) {
    const int r = scanner.pushToken();
    if (r == quor::SCN_PUSH_MORE) return true;
    ok = r == quor::SCN_PUSH_TOKEN;
    if (!ok || scanner.eos()) return false;
    const short t = scanner.tokenNumber();
    std::string_view text = t == messages::End ? std::string_view("\\n") : scanner.tokenText();
    const std::string when = piece > 0 ? "piece " + std::to_string(piece) : "at the end";
    std::printf("%s: %ld:%ld %s %.*s\n", when.c_str(), scanner.getLine(), scanner.getCol(),
                scanner.getTokenID(t, -1).c_str(), static_cast<int>(text.size()), text.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: messages_push FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "messages_push: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  quor::CQuorScanner scanner(true);  // lookahead: "7." is a number and a dot
  if (!messages::loadTable(scanner)) return 1;
  quor::CQuorPushStream stream;
  if (!scanner.pushStream(&stream)) return 1;
  bool ok = true;
  unsigned seed = 7;
  long piece = 0;
  for (size_t at = 0; at < input.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(1 + (seed >> 16) % 16, input.size() - at);
    stream.feed(input.data() + at, n);
    at += n;
    if (!takeTokens(scanner, ++piece, ok)) return ok ? 0 : 1;
  }
  stream.finish();  // the connection closed: what is left is decided
  takeTokens(scanner, 0, ok);
  return ok && scanner.eos() ? 0 : 1;
}
