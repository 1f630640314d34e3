#include "tools/lsp_server.h"

#include <exception>
#include <istream>
#include <optional>
#include <ostream>

#include "tools/lsp_features.h"
#include "tools/lsp_transport.h"

namespace pellix::lsp {
namespace {

// JSON-RPC and protocol error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestFailed = -32803;

constexpr std::string_view kNotJson = "the message is not JSON: ";
constexpr std::string_view kNotRequest = "a message must be an object with a \"method\" text";
constexpr std::string_view kNoMethod = "no such method: ";
constexpr std::string_view kNotInitialized = "the server is not initialized yet";
constexpr std::string_view kShutDown = "the server is shut down";
constexpr std::string_view kBadParams = "invalid params: ";
constexpr std::string_view kNotOpen = "the document is not open: ";
constexpr std::string_view kServerName = "pellix";
constexpr std::string_view kServerVersion = "0.1.0";

// Answers that never fail on text the library would reject (a lone byte of a broken character).
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_answer(const Json& id, int code, std::string_view message) {
  return dump(Json{{"jsonrpc", "2.0"},
                   {"id", id},
                   {"error", {{"code", code}, {"message", std::string(message)}}}});
}

std::string result_answer(const Json& id, Json result) {
  return dump(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// An answer whose result is JSON text already written.
std::string text_result_answer(const Json& id, std::string_view result) {
  std::string answer = "{\"id\":";
  answer.append(dump(id)).append(",\"jsonrpc\":\"2.0\",\"result\":");
  answer.append(result).append("}");
  return answer;
}

Json capabilities() {
  return {
      {"positionEncoding", "utf-16"},
      {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
      {"hoverProvider", true},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"documentSymbolProvider", true},
      {"workspaceSymbolProvider", true},
      {"completionProvider", {{"triggerCharacters", {"."}}}},
      {"documentFormattingProvider", true},
      {"renameProvider", true},
      {"semanticTokensProvider", {{"legend", semantic_token_legend()}, {"full", true}}},
      {"foldingRangeProvider", true},
  };
}

// Applies one change of a didChange notification: a whole new text, or a range replaced.
void apply_change(std::string& text, const Json& change) {
  const std::string& replacement = change.at("text").get_ref<const std::string&>();
  if (!change.contains("range")) {
    text = replacement;
    return;
  }
  // Texts read from JSON are well-formed UTF-8, as the map needs.
  const SourceMap positions(text);
  const Json& range = change.at("range");
  std::size_t begin = offset_of(positions, range.at("start"));
  std::size_t end = offset_of(positions, range.at("end"));
  if (end < begin) std::swap(begin, end);
  text.replace(begin, end - begin, replacement);
}

}  // namespace

struct Server::Document {
  std::string text;
  Json version;
  std::unique_ptr<Index> index;

  void reindex() { index = std::make_unique<Index>(text); }
};

struct Server::Request {
  std::string method;
  Json id;  // null for notifications
  bool is_notification = true;
  Json params;
};

Server::Server() = default;
Server::~Server() = default;

int Server::run(std::istream& in, std::ostream& out) {
  while (!exited_) {
    Incoming incoming = read_message(in);
    if (incoming.status == Incoming::Status::End) break;
    if (incoming.status == Incoming::Status::Malformed) {
      write_message(out, error_answer(nullptr, kParseError, incoming.problem));
      continue;
    }
    for (const std::string& answer : handle(incoming.body)) write_message(out, answer);
  }
  return exited_ && shut_down_ ? 0 : 1;
}

std::vector<std::string> Server::handle(std::string_view body) {
  Json message = Json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    return {error_answer(nullptr, kParseError, std::string(kNotJson) + "cannot read it")};
  }
  Request request;
  const bool has_id = message.is_object() && message.contains("id") &&
                      (message["id"].is_string() || message["id"].is_number_integer());
  if (has_id) {
    request.id = message["id"];
    request.is_notification = false;
  }
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    return {error_answer(request.id, kInvalidRequest, kNotRequest)};
  }
  request.method = message["method"].get<std::string>();
  if (message.contains("params")) request.params = message["params"];
  try {
    return handle_request(request);
  } catch (const std::exception& error) {
    // Params of the wrong shape: the library's lookups throw, and the answer says why.
    if (request.is_notification) return {};
    return {error_answer(request.id, kInvalidParams, std::string(kBadParams) + error.what())};
  }
}

const Server::Document* Server::document(const Request& request) const {
  const std::string& uri =
      request.params.at("textDocument").at("uri").get_ref<const std::string&>();
  const auto found = documents_.find(uri);
  return found == documents_.end() ? nullptr : found->second.get();
}

std::vector<std::string> Server::handle_request(const Request& request) {
  const std::string& method = request.method;
  std::vector<std::string> out;
  if (method == "exit") {
    exited_ = true;
    return out;
  }
  if (method == "initialize") {
    initialized_ = true;
    out.push_back(result_answer(
        request.id, {{"capabilities", capabilities()},
                     {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}}}));
    return out;
  }
  if (!initialized_ || shut_down_) {
    if (!request.is_notification) {
      out.push_back(error_answer(request.id, shut_down_ ? kInvalidRequest : kServerNotInitialized,
                                 shut_down_ ? kShutDown : kNotInitialized));
    }
    return out;
  }
  if (method == "shutdown") {
    shut_down_ = true;
    out.push_back(result_answer(request.id, nullptr));
    return out;
  }
  if (method == "textDocument/didOpen") {
    open(request, out);
    return out;
  }
  if (method == "textDocument/didChange") {
    change(request, out);
    return out;
  }
  if (method == "textDocument/didClose") {
    close(request, out);
    return out;
  }
  if (request.is_notification) return out;  // initialized, didSave, $/ and the like

  if (method == "workspace/symbol") {
    std::vector<std::pair<std::string, const Index*>> all;
    for (const auto& [uri, open_document] : documents_) {
      all.emplace_back(uri, open_document->index.get());
    }
    const std::string query = request.params.value("query", std::string());
    out.push_back(result_answer(request.id, workspace_symbols(all, query)));
    return out;
  }
  if (!method.starts_with("textDocument/")) {
    out.push_back(error_answer(request.id, kMethodNotFound, std::string(kNoMethod) + method));
    return out;
  }
  const Document* open_document = document(request);
  if (!open_document) {
    const std::string& uri = request.params["textDocument"]["uri"].get_ref<const std::string&>();
    out.push_back(error_answer(request.id, kRequestFailed, std::string(kNotOpen) + uri));
    return out;
  }
  const Index& index = *open_document->index;
  const std::string& uri = request.params["textDocument"]["uri"].get_ref<const std::string&>();
  const auto offset = [&] { return offset_of(index.map(), request.params.at("position")); };
  Json result;
  if (method == "textDocument/hover") {
    result = hover(index, offset());
  } else if (method == "textDocument/definition") {
    result = definition(index, uri, offset());
  } else if (method == "textDocument/references") {
    const bool include_declaration =
        request.params.contains("context") &&
        request.params["context"].value("includeDeclaration", false);
    result = references(index, uri, offset(), include_declaration);
  } else if (method == "textDocument/documentSymbol") {
    result = document_symbols(index);
  } else if (method == "textDocument/completion") {
    result = completion(index, offset());
  } else if (method == "textDocument/formatting") {
    result = formatting(index);
  } else if (method == "textDocument/rename") {
    std::string refusal;
    result = rename(index, uri, offset(),
                    request.params.at("newName").get_ref<const std::string&>(), refusal);
    if (!refusal.empty()) {
      out.push_back(error_answer(request.id, kRequestFailed, refusal));
      return out;
    }
  } else if (method == "textDocument/semanticTokens/full") {
    out.push_back(text_result_answer(request.id, semantic_tokens(index)));
    return out;
  } else if (method == "textDocument/foldingRange") {
    result = folding_ranges(index);
  } else {
    out.push_back(error_answer(request.id, kMethodNotFound, std::string(kNoMethod) + method));
    return out;
  }
  out.push_back(result_answer(request.id, std::move(result)));
  return out;
}

void Server::open(const Request& request, std::vector<std::string>& out) {
  const Json& item = request.params.at("textDocument");
  const std::string& uri = item.at("uri").get_ref<const std::string&>();
  auto opened = std::make_unique<Document>();
  opened->text = item.at("text").get<std::string>();
  opened->version = item.value("version", Json());
  opened->reindex();
  documents_[uri] = std::move(opened);
  out.push_back(diagnostics_of(uri));
}

void Server::change(const Request& request, std::vector<std::string>& out) {
  const Json& item = request.params.at("textDocument");
  const std::string& uri = item.at("uri").get_ref<const std::string&>();
  const auto found = documents_.find(uri);
  if (found == documents_.end()) return;
  Document& changed = *found->second;
  for (const Json& change : request.params.at("contentChanges")) apply_change(changed.text, change);
  changed.version = item.value("version", Json());
  changed.reindex();
  out.push_back(diagnostics_of(uri));
}

void Server::close(const Request& request, std::vector<std::string>& out) {
  const std::string& uri =
      request.params.at("textDocument").at("uri").get_ref<const std::string&>();
  if (documents_.erase(uri) == 0) return;
  out.push_back(dump(Json{{"jsonrpc", "2.0"},
                          {"method", "textDocument/publishDiagnostics"},
                          {"params", {{"uri", uri}, {"diagnostics", Json::array()}}}}));
}

std::string Server::diagnostics_of(const std::string& uri) const {
  const Document& open_document = *documents_.at(uri);
  Json params = {{"uri", uri}, {"diagnostics", diagnostics(*open_document.index)}};
  if (open_document.version.is_number_integer()) params["version"] = open_document.version;
  return dump(Json{{"jsonrpc", "2.0"},
                   {"method", "textDocument/publishDiagnostics"},
                   {"params", std::move(params)}});
}

}  // namespace pellix::lsp
