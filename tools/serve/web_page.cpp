#include "tools/serve/web_page.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "tools/wqhost/node_files.h"

namespace wqhost::serve {
namespace {

// An 80x25 PC screen: the sixteen PC colours, no blinking, a font with
// the box-drawing glyphs; keys go back as UTF-8 in binary frames, and the
// door's bytes (UTF-8 already) go straight to the terminal.
constexpr const char* Page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Door</title>
<link rel="stylesheet" href="xterm.css">
<style>
html, body { margin: 0; height: 100%; background: #000000; }
body { display: flex; align-items: center; justify-content: center; }
#terminal { padding: 4px; }
#terminal * { animation: none !important; }
</style>
<script src="xterm.js"></script>
</head>
<body>
<div id="terminal"></div>
<script>
"use strict";
window.wq = { closed: null };
const term = new Terminal({
  cols: 80, rows: 25, scrollback: 0, cursorBlink: false, fontSize: 16,
  fontFamily: '"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", Menlo, Consolas, "Lucida Console", monospace',
  theme: {
    background: "#000000", foreground: "#AAAAAA", cursor: "#AAAAAA",
    black: "#000000", blue: "#0000AA", green: "#00AA00", cyan: "#00AAAA",
    red: "#AA0000", magenta: "#AA00AA", yellow: "#AA5500", white: "#AAAAAA",
    brightBlack: "#555555", brightBlue: "#5555FF", brightGreen: "#55FF55", brightCyan: "#55FFFF",
    brightRed: "#FF5555", brightMagenta: "#FF55FF", brightYellow: "#FFFF55", brightWhite: "#FFFFFF"
  }
});
window.wq.term = term;
term.open(document.getElementById("terminal"));
term.focus();
const scheme = location.protocol === "https:" ? "wss://" : "ws://";
window.wq.connectAt = performance.now();
const socket = new WebSocket(scheme + location.host + "/ws");
socket.binaryType = "arraybuffer";
socket.onmessage = (event) => {
  if (window.wq.firstByteAt === undefined) window.wq.firstByteAt = performance.now();
  term.write(new Uint8Array(event.data));
};
socket.onclose = (event) => {
  window.wq.closed = { code: event.code, reason: event.reason };
  term.write("\r\n\x1b[0m[" + (event.reason || "the call has ended") + "]");
};
const encoder = new TextEncoder();
term.onData((data) => { if (socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(data)); });
</script>
</body>
</html>
)";

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 426: return "Upgrade Required";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string WholeReply(int status, const std::string& type, const std::string& body, bool head_only) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  reply += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  reply += "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  if (!head_only) reply += body;
  return reply;
}

}  // namespace

WebFiles::WebFiles(const std::string& dir) : dir_(dir) {
  files_.push_back({"/", "text/html; charset=utf-8", Page});
  if (dir.empty()) return;
  const std::pair<const char*, const char*> named[] = {{"xterm.js", "text/javascript; charset=utf-8"},
                                                       {"xterm.css", "text/css; charset=utf-8"}};
  for (const auto& [name, type] : named) {
    Result<std::string> body = ReadWholeFile(dir + "/" + name);
    if (!body) {
      missing_.push_back(name);
      continue;
    }
    files_.push_back({std::string("/") + name, type, std::move(*body)});
  }
}

std::string WebFiles::DefaultDir() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "share/wqhost/web";
  return (program.parent_path().parent_path() / "share" / "wqhost" / "web").string();
}

std::string WebFiles::Reply(const HttpRequest& request) const {
  const bool head_only = request.method == "HEAD";
  if (request.method != "GET" && !head_only) return HttpStatusReply(405, "Only GET is served here.");
  for (const File& file : files_) {
    if (file.path == request.path || (file.path == "/" && request.path == "/index.html")) {
      return WholeReply(200, file.type, file.body, head_only);
    }
  }
  if (request.path == "/ws") return HttpStatusReply(426, "This is the terminal's WebSocket.");
  return HttpStatusReply(404, "Not here.");
}

std::string HttpStatusReply(int status, const std::string& text) {
  return WholeReply(status, "text/plain; charset=utf-8", text + "\n", false);
}

}  // namespace wqhost::serve
