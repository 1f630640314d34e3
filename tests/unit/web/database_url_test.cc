#include "web/database_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellix {
namespace {

TEST(DatabaseUrl, OnlyPostgresUrlsAreAccepted) {
  struct Case {
    const char* url;
    const char* error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"postgresql://app@db.internal:5432/shop", ""},
      {"postgres://app@localhost/shop", ""},
      {"POSTGRESQL://app@localhost/shop", ""},
      {"mysql://app:hunter2@db/shop",
       "--database \"mysql://app:***@db/shop\" is not a PostgreSQL URL "
       "(postgresql://user@host/database); leave it out to keep records in .pellix/data.db"},
      {".pellix/data.db",
       "--database \".pellix/data.db\" is not a PostgreSQL URL "
       "(postgresql://user@host/database); leave it out to keep records in .pellix/data.db"},
      {"", "--database is empty: give a PostgreSQL URL (postgresql://user@host/database)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    const Result<void> checked = check_database_url("--database", test.url);
    EXPECT_EQ(checked ? std::string() : checked.error().message, test.error);
  }
}

TEST(DatabaseUrl, PasswordsNeverShow) {
  EXPECT_EQ(url_without_password("postgresql://app:s3cr@t@db:5432/shop?sslmode=require"),
            "postgresql://app:***@db:5432/shop?sslmode=require");
  EXPECT_EQ(url_without_password("postgresql://app@db/shop"), "postgresql://app@db/shop");
  EXPECT_EQ(url_without_password("postgresql://db/sh:op@x"), "postgresql://db/sh:op@x");
  EXPECT_EQ(url_without_password("not a url"), "not a url");
}

}  // namespace
}  // namespace pellix
