// The OpenAPI 3.1 document of a served program: every route, the rows of every record and the
// parameters of every flow, for clients and tools that read such documents.
#pragma once

#include <string>

#include "syntax/ast.h"

namespace pellix {

// The document as JSON text, made once at start-up and served at GET /api/openapi.json.
std::string openapi_document(const Program& program);

}  // namespace pellix
