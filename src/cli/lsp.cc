// The `lsp` command: the language server on standard input and output, for editors.
#include "cli/cli.h"
#include "tools/lsp_server.h"

namespace pellix {

int lsp_command(Console& console) { return lsp::Server().run(console.in, console.out); }

}  // namespace pellix
