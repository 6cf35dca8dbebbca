// The language server's answer to typing: a C text of 1 MB and 10 MB
// (generated, the same every run) opened in a CLspServer driven in memory,
// as QuorLsp drives it from its standard input; then random single-
// character edits (a letter inserted at a random place, then removed
// again, so the text stays the same), each timed from the didChange
// message handed to the server to the semanticTokens/full/delta answer
// written, messages parsed and answers serialised included. Prints the
// median, p90, p99 and worst per edit, and beside them a full re-scan (a
// full-text didChange) and the full token list (semanticTokens/full), with
// the answer's size. Checks at the end that the token array the deltas
// built is the full answer's.
//
//   lsp_bench [RULES] [EDITS]
//
// RULES defaults to examples/clike/clike.rules of the source tree.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LspServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// C text: functions with declarations, conditions, calls with strings,
// block and line comments.
std::string cText(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  auto ident = [&] {
    std::string s(1, static_cast<char>('a' + rng() % 26));
    for (unsigned k = rng() % 8; k > 0; --k) s += "abcdefghijklmnopqrstuvwxyz_0123456789"[rng() % 37];
    return s;
  };
  std::string t;
  while (t.size() < bytes) {
    if (rng() % 3 == 0) t += "/* " + ident() + " " + ident() + "\n   " + ident() + " */\n";
    t += "static int " + ident() + "(int " + ident() + ", char *" + ident() + ") {\n";
    for (unsigned s = 4 + rng() % 12; s > 0; --s) {
      switch (rng() % 4) {
        case 0: t += "  int " + ident() + " = " + ident() + " + " + std::to_string(rng() % 1000) + ";\n"; break;
        case 1: t += "  if (" + ident() + " <= " + ident() + ") {\n    " + ident() + " = 0x1f;\n  }\n"; break;
        case 2: t += "  " + ident() + "(\"" + ident() + " %d\\n\", " + ident() + ");  // " + ident() + "\n"; break;
        default: t += "  return " + ident() + " * 2.5e3;\n"; break;
      }
    }
    t += "}\n\n";
  }
  t.resize(bytes);
  return t;
}

json change(long line, long ch, long endCh, const std::string& text, long version) {
  json range = {{"start", {{"line", line}, {"character", ch}}}, {"end", {{"line", line}, {"character", endCh}}}};
  json c = {{"range", range}, {"text", text}};
  json params = {{"textDocument", {{"uri", "file:///bench.c"}, {"version", version}}},
                 {"contentChanges", json::array({c})}};
  return {{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"}, {"params", params}};
}

void run(const std::string& rules, size_t bytes, int edits) {
  std::string last;
  quor::lsp::CLspServer server([&](const std::string& body) { last = body; });
  std::vector<std::string> messages;
  if (!server.addLanguage({"c", rules, "", {"*.c"}, {}, {}}, messages)) {
    for (auto& m : messages) std::fprintf(stderr, "%s\n", m.c_str());
    std::exit(1);
  }
  server.handle(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  const std::string text = cText(bytes, 17);
  std::vector<long> lineStart = {0};
  for (size_t k = 0; k < text.size(); ++k)
    if (text[k] == '\n') lineStart.push_back(static_cast<long>(k + 1));

  auto t0 = Clock::now();
  server.handle(json({{"jsonrpc", "2.0"},
                      {"method", "textDocument/didOpen"},
                      {"params", {{"textDocument", {{"uri", "file:///bench.c"}, {"languageId", "c"}, {"version", 1}, {"text", text}}}}}})
                    .dump());
  const double openUs = micros(Clock::now() - t0);
  const std::string fullReq =
      R"({"jsonrpc":"2.0","id":1,"method":"textDocument/semanticTokens/full","params":{"textDocument":{"uri":"file:///bench.c"}}})";
  t0 = Clock::now();
  server.handle(fullReq);
  const double fullUs = micros(Clock::now() - t0);
  json first = json::parse(last);
  std::vector<long> data = first["result"]["data"].get<std::vector<long>>();
  std::string rid = first["result"]["resultId"];
  const size_t fullBytes = last.size();

  std::mt19937 rng(5);
  std::vector<double> times;
  long version = 1;
  size_t editedInts = 0;
  for (int e = 0; e < edits; ++e) {
    const long off = static_cast<long>(rng() % text.size());
    const size_t line = static_cast<size_t>(std::upper_bound(lineStart.begin(), lineStart.end(), off) - lineStart.begin() - 1);
    const long ch = off - lineStart[line];
    for (int step = 0; step < 2; ++step) {
      const std::string msg = (step == 0 ? change(static_cast<long>(line), ch, ch, "x", ++version)
                                         : change(static_cast<long>(line), ch, ch + 1, "", ++version)).dump();
      const std::string ask = R"({"jsonrpc":"2.0","id":2,"method":"textDocument/semanticTokens/full/delta","params":{"textDocument":{"uri":"file:///bench.c"},"previousResultId":")" + rid + "\"}}";
      t0 = Clock::now();
      server.handle(msg);
      server.handle(ask);
      times.push_back(micros(Clock::now() - t0));
      json r = json::parse(last)["result"];
      rid = r["resultId"];
      if (r.contains("edits")) {
        for (auto& ed : r["edits"]) {
          const size_t s = ed["start"], del = ed["deleteCount"];
          std::vector<long> ins = ed["data"].get<std::vector<long>>();
          editedInts += ins.size();
          data.erase(data.begin() + static_cast<long>(s), data.begin() + static_cast<long>(s + del));
          data.insert(data.begin() + static_cast<long>(s), ins.begin(), ins.end());
        }
      } else {
        data = r["data"].get<std::vector<long>>();
      }
    }
  }
  // A full re-scan: the whole text as one change.
  t0 = Clock::now();
  json whole = {{"text", text}};
  server.handle(json({{"jsonrpc", "2.0"},
                      {"method", "textDocument/didChange"},
                      {"params", {{"textDocument", {{"uri", "file:///bench.c"}, {"version", ++version}}},
                                  {"contentChanges", json::array({whole})}}}})
                    .dump());
  const double rescanUs = micros(Clock::now() - t0);
  server.handle(fullReq);
  const bool same = json::parse(last)["result"]["data"].get<std::vector<long>>() == data;

  std::sort(times.begin(), times.end());
  auto q = [&](double f) { return times[std::min(times.size() - 1, static_cast<size_t>(f * static_cast<double>(times.size())))]; };
  std::printf("| %zu bytes, %zu tokens sent | %.1f us | %.1f us | %.1f us | %.1f us | %.1f ms | %.1f ms | %.1f ms, %.1f MB | %s |\n",
              text.size(), data.size() / 5, q(0.5), q(0.9), q(0.99), times.back(), openUs / 1000,
              rescanUs / 1000, fullUs / 1000, static_cast<double>(fullBytes) / 1e6,
              same ? "same" : "DIFFERENT");
  std::fprintf(stderr, "%zu edits, %.1f numbers sent per delta\n", times.size(),
               static_cast<double>(editedInts) / static_cast<double>(times.size()));
  if (!same) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string rules = argc > 1 ? argv[1] : QUOR_EXAMPLES "/clike/clike.rules";
  const int edits = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::printf("| text | median | p90 | p99 | worst | didOpen | full re-scan | full token list | deltas = full |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  run(rules, size_t(1) << 20, edits);
  run(rules, size_t(10) << 20, edits);
  return 0;
}
