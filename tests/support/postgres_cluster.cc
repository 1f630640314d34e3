// The cluster trades safety for speed, as nothing in it must outlive the tests: no fsync, small
// buffers. Databases are made with libpq rather than psql, so the tests need only the server
// package's own programs.
#include "support/postgres_cluster.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace pellix::testing {
namespace {

constexpr const char* kInstallRoot = "/usr/lib/postgresql";
constexpr const char* kRunUser = "/usr/sbin/runuser";
constexpr const char* kSuperuser = "pellix";

// The newest installed version's bin folder, or empty.
std::filesystem::path newest_bin() {
  std::error_code error;
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(kInstallRoot, error)) {
    const std::filesystem::path bin = entry.path() / "bin";
    if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl")) {
      found.push_back(bin);
    }
  }
  if (found.empty()) return {};
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::stoi(a.parent_path().filename().string()) <
           std::stoi(b.parent_path().filename().string());
  });
  return found.back();
}

// A port that nothing listens on just now.
std::uint16_t free_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  return port;
}

}  // namespace

std::unique_ptr<PostgresCluster> PostgresCluster::start(std::string& why_not) {
  std::unique_ptr<PostgresCluster> cluster(new PostgresCluster());
  cluster->bin_ = newest_bin();
  if (cluster->bin_.empty()) {
    why_not = std::string("PostgreSQL's initdb and pg_ctl are not installed under ") +
              kInstallRoot + " (scripts/bootstrap installs the postgresql package)";
    return nullptr;
  }
  // PostgreSQL refuses to run as root; the tests then hand the folder to its own user.
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam("postgres");
    if (user == nullptr) user = ::getpwnam("nobody");
    if (user == nullptr) {
      why_not = "the tests run as root and there is no postgres or nobody user to run PostgreSQL";
      return nullptr;
    }
    cluster->run_as_ = user->pw_name;
    if (::chown(cluster->folder_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      why_not = "could not hand " + cluster->folder_.path().string() + " to " + user->pw_name;
      return nullptr;
    }
  }
  cluster->data_ = cluster->folder_.path() / "data";
  const ProcessResult made =
      cluster->run("initdb", {"-D", cluster->data_.string(), "-A", "trust", "-U", kSuperuser, "-E",
                              "UTF8", "--locale=C.UTF-8", "--no-sync"});
  if (made.status != 0) {
    why_not = "initdb failed: " + made.out + made.err;
    return nullptr;
  }
  // A port may be taken between choosing and binding it; another one is tried then.
  for (int attempt = 0; attempt < 3 && !cluster->is_running_; ++attempt) {
    cluster->port_ = free_port();
    cluster->server_options_ =
        "-c listen_addresses=127.0.0.1 -p " + std::to_string(cluster->port_) + " -k " +
        cluster->folder_.path().string() +
        " -c fsync=off -c full_page_writes=off -c shared_buffers=16MB -c max_connections=300";
    const ProcessResult started =
        cluster->run("pg_ctl", {"-D", cluster->data_.string(), "-o", cluster->server_options_, "-l",
                                (cluster->folder_.path() / "log").string(), "-w", "start"});
    cluster->is_running_ = started.status == 0;
    if (!cluster->is_running_) why_not = "pg_ctl start failed: " + started.out + started.err;
  }
  if (!cluster->is_running_) return nullptr;
  return cluster;
}

PostgresCluster::~PostgresCluster() {
  if (is_running_) run("pg_ctl", {"-D", data_.string(), "-m", "immediate", "-w", "stop"});
}

ProcessResult PostgresCluster::run(const std::string& program,
                                   std::vector<std::string> arguments) const {
  std::vector<std::string> argv;
  if (!run_as_.empty()) argv = {kRunUser, "-u", run_as_, "--"};
  argv.push_back((bin_ / program).string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.working_directory = folder_.path();
  options.time_limit = std::chrono::seconds(60);
  return run_program(argv, options);
}

std::string PostgresCluster::url_of(const std::string& database) const {
  return "postgresql://" + std::string(kSuperuser) + "@127.0.0.1:" + std::to_string(port_) + "/" +
         database;
}

std::string PostgresCluster::query(const std::string& url, const std::string& sql) const {
  PGconn* connection = PQconnectdb(url.c_str());
  std::string answer;
  if (PQstatus(connection) != CONNECTION_OK) {
    answer = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      answer = PQgetvalue(result, 0, 0);
    } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      answer = PQresultErrorMessage(result);
    }
    PQclear(result);
  }
  PQfinish(connection);
  return answer;
}

std::string PostgresCluster::fresh_database() {
  const std::string name = "test_" + std::to_string(++databases_made_);
  query(url_of("postgres"), "CREATE DATABASE " + name);
  return url_of(name);
}

std::string PostgresCluster::database_for(const std::filesystem::path& folder) {
  const auto found = folder_databases_.find(folder);
  if (found != folder_databases_.end()) return found->second;
  std::string url = fresh_database();
  folder_databases_.emplace(folder, url);
  return url;
}

bool PostgresCluster::restart() {
  is_running_ = run("pg_ctl", {"-D", data_.string(), "-l", (folder_.path() / "log").string(), "-m",
                               "fast", "-w", "restart"})
                    .status == 0;
  return is_running_;
}

bool PostgresCluster::stop() {
  is_running_ = run("pg_ctl", {"-D", data_.string(), "-m", "fast", "-w", "stop"}).status != 0;
  return !is_running_;
}

bool PostgresCluster::start_again() {
  is_running_ = run("pg_ctl", {"-D", data_.string(), "-o", server_options_, "-l",
                               (folder_.path() / "log").string(), "-w", "start"})
                    .status == 0;
  return is_running_;
}

}  // namespace pellix::testing
