// The spend ledger in the PostgreSQL database that keeps the records, so that agents' spend
// limits over minutes to months hold across every server that shares it.
#pragma once

#include <memory>
#include <string>

#include "ai/spend.h"
#include "base/result.h"

namespace pellix {

// Opens the ledger in the database at `url`, making its table `_pellix_spend` when missing.
// A reservation is one transaction under an advisory lock on its account, so that two servers
// can never both take the last of a limit. Fails with "cannot open the spend ledger: {reason}";
// later calls fail with "cannot write the spend ledger: {reason}" and connect again next time.
Result<std::unique_ptr<SpendLedger>> open_postgres_ledger(const std::string& url);

}  // namespace pellix
