// The answers of the language server to requests about one buffer, as JSON values in the
// protocol's shapes. Positions are the protocol's: 0-based lines, UTF-16 columns.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/lsp_index.h"

namespace pellix::lsp {

using Json = nlohmann::json;

// The names of the semantic token types, in the order their numbers refer to.
Json semantic_token_legend();

// {"line", "character"} and {"start", "end"} for byte offsets of the index's text.
Json position_json(const Index& index, std::size_t offset);
Json range_json(const Index& index, std::size_t begin, std::size_t end);
// The byte offset of a protocol position; a position past the end means the end.
std::size_t offset_of(const SourceMap& map, const Json& position);

Json diagnostics(const Index& index);
Json hover(const Index& index, std::size_t offset);
Json definition(const Index& index, const std::string& uri, std::size_t offset);
Json references(const Index& index, const std::string& uri, std::size_t offset,
                bool include_declaration);
Json document_symbols(const Index& index);
// The symbols of every named buffer whose name holds `query` (case-insensitively).
Json workspace_symbols(const std::vector<std::pair<std::string, const Index*>>& documents,
                       std::string_view query);
Json completion(const Index& index, std::size_t offset);
Json formatting(const Index& index);
// The edit renaming what stands at `offset`, or the reason it is refused in `refusal`.
Json rename(const Index& index, const std::string& uri, std::size_t offset,
            const std::string& new_name, std::string& refusal);
// The result's JSON text: {"data": [...]}, five numbers a token.
std::string semantic_tokens(const Index& index);
Json folding_ranges(const Index& index);

}  // namespace pellix::lsp
