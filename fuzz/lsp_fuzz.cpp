// Fuzzes the language server's message reader and what it hands on: the
// input is cut at places it chooses into the chunks read() would give,
// after a fixed start (initialize, and a C-like document opened), and every
// message the reader finds goes to the server. Whatever the bytes, the
// server must not crash, every message it writes must be JSON, and a
// request afterwards must still be answered.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "LspReader.h"
#include "LspServer.h"

namespace {

std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const char kStart[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})";
const char kOpen[] =
    R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
    R"({"uri":"file:///f.c","languageId":"c","version":1,"text":"int main() {\n  /* a\n b */ return \"\u00e9\U0001F600\";\n}\n"}}})";
const char kAsk[] =
    R"({"jsonrpc":"2.0","id":"end","method":"textDocument/foldingRange","params":{"textDocument":{"uri":"file:///f.c"}}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  bool answered = false;
  quor::lsp::CLspServer server([&](const std::string& body) {
    nlohmann::json m = nlohmann::json::parse(body, nullptr, false);
    if (m.is_discarded() || !m.is_object()) __builtin_trap();
    if (m.contains("id") && m["id"] == "end") answered = true;
  });
  static const quor::lsp::CLspLanguage lang{"c", "", QUOR_CLIKE_TABLE, {"*.c"}, {}, {}};
  std::vector<std::string> messages;
  if (!server.addLanguage(lang, messages)) __builtin_trap();
  quor::lsp::CLspReader reader(1 << 16);
  std::string body;
  auto drain = [&] {
    for (;;) {
      const quor::lsp::CLspReader::Result r = reader.next(body);
      if (r == quor::lsp::CLspReader::More) return;
      if (r == quor::lsp::CLspReader::Error) server.framingError(body);
      else server.handle(body);
    }
  };
  const std::string start = frame(kStart) + frame(kOpen);
  reader.feed(start.data(), start.size());
  drain();
  while (fdp.remaining_bytes() > 0) {
    const std::string chunk = fdp.ConsumeRandomLengthString(512);
    reader.feed(chunk.data(), chunk.size());
    drain();
  }
  if (server.exited()) return 0;
  // The server still answers (through the reader the next bytes may be
  // taken by a header cut short, which is the framing's way).
  server.handle(kAsk);
  if (!answered) __builtin_trap();
  return 0;
}
