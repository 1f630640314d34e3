// A private PostgreSQL cluster for the tests: made with initdb in a temporary folder, served by
// pg_ctl on a free loopback port (its unix socket in that folder, trust authentication), and
// stopped and removed when the object goes. One cluster serves a whole test executable; each
// test takes a fresh database in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace pellix::testing {

class PostgresCluster {
 public:
  // Starts a cluster with the newest PostgreSQL under /usr/lib/postgresql. Yields none, with
  // the reason in `why_not`, when its programs are not installed or it does not start.
  static std::unique_ptr<PostgresCluster> start(std::string& why_not);
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;
  ~PostgresCluster();

  // The URL of a database just made for the caller, empty.
  std::string fresh_database();
  // The URL of the database that stands for the folder `folder`: made on the first call,
  // the same one afterwards, so that servers started in one folder share their records as they
  // share the SQLite file there.
  std::string database_for(const std::filesystem::path& folder);
  // Runs `sql` in the database at `url`; yields the first field of its answer, or the error.
  std::string query(const std::string& url, const std::string& sql) const;

  // Restarts the server (fast shutdown: the sessions under way are ended), waiting until it
  // accepts connections again; yields whether it did.
  bool restart();
  // Stops the server (fast shutdown), and starts it again; each yields whether it worked.
  bool stop();
  bool start_again();

  std::uint16_t port() const { return port_; }

 private:
  PostgresCluster() = default;
  // Runs one of the cluster's programs (as an unprivileged user when the tests run as root,
  // which PostgreSQL refuses); yields its result.
  ProcessResult run(const std::string& program, std::vector<std::string> arguments) const;
  std::string url_of(const std::string& database) const;

  TempDir folder_;
  std::filesystem::path bin_;
  std::filesystem::path data_;
  std::string server_options_;  // for pg_ctl -o: the port, the socket folder, the settings
  std::string run_as_;          // the user the programs run as, when not the current one
  std::uint16_t port_ = 0;
  int databases_made_ = 0;
  std::map<std::filesystem::path, std::string> folder_databases_;
  bool is_running_ = false;
};

// The cluster in which the servers the tests start keep their records; none (the default) for
// the SQLite file in each server's folder. Set once, before the tests run.
inline PostgresCluster* records_cluster = nullptr;

}  // namespace pellix::testing
