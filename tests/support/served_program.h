// `pellix serve` started by a test in a folder of its own, and the requests a same-origin page
// would send it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/postgres_cluster.h"
#include "support/subprocess.h"

namespace pellix::testing {

inline constexpr std::string_view kBannerEnd = "  Press Ctrl+C to stop.\n\n";

// A request to the server at `port` as its own page would send it, on a connection that
// closes after the answer.
inline std::string same_origin_request(std::uint16_t port, std::string_view method, std::string_view path,
                                std::string_view body = "", std::string_view headers = "") {
  std::string bytes(method);
  bytes.append(" ").append(path).append(" HTTP/1.1\r\nHost: localhost:");
  bytes.append(std::to_string(port)).append("\r\nConnection: close\r\n").append(headers);
  if (!body.empty()) bytes.append("Content-Length: " + std::to_string(body.size()) + "\r\n");
  bytes.append("\r\n").append(body);
  return bytes;
}

// `pellix serve app.plx --port 0` in a fresh folder, with the port it bound. With a
// `records_cluster`, the records are kept in a database of the cluster that stands for the
// folder (unless the environment names one), so that servers sharing a folder share their
// records with either store.
class Server {
 public:
  // Serves `program` from `folder`, or from a fresh one when none is given.
  explicit Server(std::string_view program, std::vector<std::string> environment = {},
                  const std::filesystem::path& folder = {},
                  std::vector<std::string> arguments = {})
      : folder_(folder.empty() ? work_.path() : folder) {
    write_file(folder_ / "app.plx", std::string(program));
    const bool names_database =
        std::any_of(environment.begin(), environment.end(),
                    [](const std::string& entry) { return entry.starts_with("PELLIX_DATABASE_URL="); });
    if (records_cluster != nullptr && !names_database) {
      environment.push_back("PELLIX_DATABASE_URL=" + records_cluster->database_for(folder_));
    }
    ProcessOptions options;
    options.working_directory = folder_;
    options.home = home_.path();
    options.environment = std::move(environment);
    process_ = std::make_unique<BackgroundPellix>(
        arguments_with(std::move(arguments)), options);
    const bool started = process_->wait_until(
        [this] { return process_->out().find(kBannerEnd) != std::string::npos; },
        std::chrono::seconds(20));
    EXPECT_TRUE(started) << process_->out() << process_->err();
    const std::string out = process_->out();
    // The port ends the address, whatever host `--host` gave it.
    constexpr std::string_view kAt = "running at http://";
    const std::size_t at = out.find(kAt);
    const std::size_t end = out.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) {
      port_ = static_cast<std::uint16_t>(std::stoi(out.substr(out.rfind(':', end) + 1)));
    }
  }

  std::uint16_t port() const { return port_; }
  BackgroundPellix& process() { return *process_; }
  const std::filesystem::path& folder() const { return folder_; }

  // A request as a browser on the same origin would send it.
  std::string request(std::string_view method, std::string_view path, std::string_view body = "",
                      std::string_view headers = "") const {
    return same_origin_request(port_, method, path, body, headers);
  }
  Answer ask(std::string_view method, std::string_view path, std::string_view body = "",
             std::string_view headers = "") const {
    return parse_answer(round_trip(port_, request(method, path, body, headers)));
  }

 private:
  // "serve app.plx --port 0" and any further arguments.
  static std::vector<std::string> arguments_with(std::vector<std::string> more) {
    std::vector<std::string> arguments = {"serve", "app.plx", "--port", "0"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  TempDir work_;
  TempDir home_;
  std::filesystem::path folder_;
  std::unique_ptr<BackgroundPellix> process_;
  std::uint16_t port_ = 0;
};

}  // namespace pellix::testing
