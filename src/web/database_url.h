// The record store a server is told to use, by `serve --database URL` or PELLIX_DATABASE_URL.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pellix {

// Whether `url` selects PostgreSQL: it starts with postgresql:// or postgres://.
bool is_postgres_url(std::string_view url);

// `url` with the password of its user part, if any, shown as "***", so that it can be printed.
std::string url_without_password(std::string_view url);

// Checks that `url`, given by `source` (the option or variable), selects a store this server
// can use. Fails with "{source} \"{url without password}\" is not a PostgreSQL URL (…); …"
// naming what is accepted, or "{source} is empty: …".
Result<void> check_database_url(std::string_view source, std::string_view url);

}  // namespace pellix
