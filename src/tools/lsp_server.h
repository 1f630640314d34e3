// The language server: answers an editor's JSON-RPC requests about the buffers it has open
// (diagnostics, hover, definitions, references, symbols, completion, formatting, rename,
// semantic tokens and folding ranges). It never ends on bad input: a malformed message gets a
// JSON-RPC error and the next one is read.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lsp_index.h"

namespace pellix::lsp {

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves the messages of `in`, answering on `out`, until "exit" or the input's end. Yields the
  // exit status: 0 after an orderly shutdown, else 1.
  int run(std::istream& in, std::ostream& out);

  // Handles one message body and yields the bodies to send back, answers and notifications.
  std::vector<std::string> handle(std::string_view body);

  // Whether the client has asked the server to exit.
  bool has_exited() const { return exited_; }
  bool was_shut_down() const { return shut_down_; }

 private:
  struct Document;
  struct Request;

  std::vector<std::string> handle_request(const Request& request);
  void open(const Request& request, std::vector<std::string>& out);
  void change(const Request& request, std::vector<std::string>& out);
  void close(const Request& request, std::vector<std::string>& out);
  std::string diagnostics_of(const std::string& uri) const;
  const Document* document(const Request& request) const;

  std::map<std::string, std::unique_ptr<Document>> documents_;
  bool initialized_ = false;
  bool shut_down_ = false;
  bool exited_ = false;
};

}  // namespace pellix::lsp
