// A scripted HTTP peer outside our code: python3's http.server on 127.0.0.1 answering each path
// with a fixed status and body (any method; a request body is read and dropped), for tests of how
// replies are read. The constructor returns once the server listens; the destructor stops it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/testing/temp_dir.hpp"

namespace provision::testing {

inline constexpr const char* kReplyServerScript = R"PY(
import http.server, json, sys
routes = json.load(open(sys.argv[1]))
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def answer(self):
        length = int(self.headers.get('Content-Length') or 0)
        if length:
            self.rfile.read(length)
        status, body = routes.get(self.path.split('?')[0], [404, '{"error":"not found"}'])
        data = body.encode()
        self.send_response(status)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_PUT = do_POST = answer
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class ScriptedReplyServer {
 public:
  // `routes_json`: {"/path": [status, "body"], ...}.
  explicit ScriptedReplyServer(const std::string& routes_json) {
    std::ofstream(dir_.path() / "server.py") << kReplyServerScript;
    std::ofstream(dir_.path() / "routes.json") << routes_json;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = (dir_.path() / "server.py").string();
    const std::string routes = (dir_.path() / "routes.json").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execlp("python3", "python3", "-u", script.c_str(), routes.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The port line comes once the socket listens; a hang guard of 60 s bounds the wait.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 60'000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.empty()) port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  ~ScriptedReplyServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ScriptedReplyServer(const ScriptedReplyServer&) = delete;
  ScriptedReplyServer& operator=(const ScriptedReplyServer&) = delete;

  std::uint16_t port() const { return port_; }  // 0: the server did not start

 private:
  net::testing::TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace provision::testing
