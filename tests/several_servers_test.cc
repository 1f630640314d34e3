// Several `pellix serve` processes on one PostgreSQL database, as behind a load balancer: many
// clients insert, change and delete at once through all of them, a server is killed, the
// database restarts. What a server acknowledged is there exactly once, whatever happens.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/postgres_cluster.h"
#include "support/served_program.h"
#include "support/subprocess.h"

namespace pellix::testing {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kBoard = R"(app "Board"

record Card:
  title is text, required
  votes is whole number, default 0
)";

// What the clients were told: rows answered 201 (by title), and the titles whose delete was
// answered 200.
struct Acknowledged {
  std::mutex lock;
  std::map<std::string, std::int64_t> created;  // title to id
  std::set<std::string> deleted;
  std::set<std::string> doubtful;      // a delete was sent, but its answer never came or was 503
  std::vector<std::string> surprises;  // answers no server should give
};

std::string post(std::string_view path, std::string_view body) {
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::string bodiless(std::string_view method, std::string_view path) {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n\r\n";
}

// One client on a kept connection to the server at `port`: inserts rows, votes on every other
// one it made and deletes every third, until `stop` or until its server is gone. A 503 (the
// database away) is allowed; anything else but success is a surprise.
void run_client(std::uint16_t port, const std::string& name, const std::atomic<bool>& stop,
                Acknowledged& acknowledged) {
  Connection connection(port);
  const auto ask = [&connection](const std::string& request) {
    if (!connection.send(request)) return Answer{};
    return parse_answer(connection.receive_answer(milliseconds(10000)));
  };
  for (int i = 0; !stop; ++i) {
    const std::string title = name + "n" + std::to_string(i);
    const Answer created = ask(post("/api/card", R"({"title":")" + title + "\"}"));
    if (created.status.empty()) return;  // the server was killed
    if (created.status == "503 Service Unavailable") continue;
    if (created.status != "201 Created") {
      const std::lock_guard guard(acknowledged.lock);
      acknowledged.surprises.push_back(created.status + " " + created.body);
      return;
    }
    const std::int64_t id = nlohmann::json::parse(created.body)["id"].get<std::int64_t>();
    {
      const std::lock_guard guard(acknowledged.lock);
      acknowledged.created.emplace(title, id);
    }
    const std::string row = "/api/card/" + std::to_string(id);
    Answer changed;
    if (i % 2 == 0) {
      const std::string body = R"({"votes":)" + std::to_string(i) + "}";
      changed = ask("PATCH " + row + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
    } else if (i % 3 == 0) {
      {
        const std::lock_guard guard(acknowledged.lock);
        acknowledged.doubtful.insert(title);
      }
      changed = ask(bodiless("DELETE", row));
      if (changed.status == "200 OK") {
        const std::lock_guard guard(acknowledged.lock);
        acknowledged.doubtful.erase(title);
        acknowledged.deleted.insert(title);
      }
    } else {
      continue;
    }
    if (changed.status.empty()) return;
    if (changed.status != "200 OK" && changed.status != "503 Service Unavailable") {
      const std::lock_guard guard(acknowledged.lock);
      acknowledged.surprises.push_back(changed.status + " " + changed.body);
    }
  }
}

// Every row of the database, by title, read back through the server at `port`.
std::map<std::string, std::vector<nlohmann::json>> stored_rows(const Server& server) {
  std::map<std::string, std::vector<nlohmann::json>> rows;
  for (int offset = 0;; offset += 1000) {
    const Answer answer =
        server.ask("GET", "/api/card?order=oldest&limit=1000&offset=" + std::to_string(offset));
    const auto page = nlohmann::json::parse(answer.body)["data"];
    for (const auto& row : page) rows[row["title"].get<std::string>()].push_back(row);
    if (page.size() < 1000) break;
  }
  return rows;
}

// Checks that every acknowledged row is stored exactly once with its id, and that no row whose
// delete was acknowledged is.
void expect_all_kept(Acknowledged& acknowledged, const Server& reader) {
  EXPECT_TRUE(acknowledged.surprises.empty()) << acknowledged.surprises.front();
  const auto rows = stored_rows(reader);
  std::set<std::int64_t> ids;
  for (const auto& [title, copies] : rows) {
    EXPECT_EQ(copies.size(), 1U) << title;
    for (const auto& row : copies) {
      EXPECT_TRUE(ids.insert(row["id"].get<std::int64_t>()).second) << row["id"];
    }
  }
  for (const auto& [title, id] : acknowledged.created) {
    const auto found = rows.find(title);
    if (acknowledged.deleted.contains(title)) {
      EXPECT_EQ(found, rows.end()) << title << " was deleted";
      continue;
    }
    if (acknowledged.doubtful.contains(title)) continue;
    ASSERT_NE(found, rows.end()) << title << " answered 201 but is gone";
    EXPECT_EQ(found->second.front()["id"], id) << title;
  }
}

TEST(SeveralServers, ShareOneDatabaseWithoutLosingOrDoublingARow) {
  ASSERT_NE(records_cluster, nullptr);
  struct Case {
    int servers;
    bool kills_one;  // one server gets SIGKILL while its clients are busy
  };
  for (const Case test : {Case{2, false}, Case{4, true}}) {
    SCOPED_TRACE(std::to_string(test.servers) + " servers");
    TempDir folder;  // stands for the one database the servers share
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < test.servers; ++i) {
      servers.push_back(
          std::make_unique<Server>(kBoard, std::vector<std::string>{}, folder.path()));
    }
    Acknowledged acknowledged;
    std::atomic<bool> stop = false;
    std::vector<std::thread> clients;
    for (int client = 0; client < 8; ++client) {
      const std::uint16_t port = servers[static_cast<std::size_t>(client % test.servers)]->port();
      clients.emplace_back([&, port, client] {
        run_client(port, "s" + std::to_string(test.servers) + "c" + std::to_string(client), stop,
                   acknowledged);
      });
    }
    std::this_thread::sleep_for(milliseconds(400));
    if (test.kills_one) servers.back().reset();  // SIGKILL
    std::this_thread::sleep_for(milliseconds(400));
    stop = true;
    for (std::thread& client : clients) client.join();
    ASSERT_GT(acknowledged.created.size(), 50U);
    expect_all_kept(acknowledged, *servers.front());
  }
}

// Servers starting together on an empty database make each table once between them; none
// trips over another's half-made table.
TEST(SeveralServers, StartTogetherOnAnEmptyDatabase) {
  ASSERT_NE(records_cluster, nullptr);
  constexpr std::string_view kTracked = R"(record Card:
  title is text

record Vote:
  card is whole number
  track changes

record Note:
  words is text
  track changes
)";
  // Each server in a folder of its own, so that none reads the program while another writes it.
  const std::string database = "PELLIX_DATABASE_URL=" + records_cluster->fresh_database();
  std::vector<std::unique_ptr<Server>> servers(4);
  std::vector<std::thread> starting;
  for (auto& server : servers) {
    starting.emplace_back([&server, &database, kTracked] {
      server = std::make_unique<Server>(kTracked, std::vector<std::string>{database});
    });
  }
  for (std::thread& thread : starting) thread.join();
  for (const auto& server : servers) {
    EXPECT_EQ(server->process().err(), "");
    for (const std::string_view path : {"/api/card", "/api/vote", "/api/note"}) {
      EXPECT_EQ(server->ask("POST", path, "{}").status, "400 Bad Request");
      EXPECT_EQ(server->ask("GET", path).status, "200 OK") << path;
    }
  }
}

// A restart of the database costs the requests under way a 503 that says so, not the servers:
// they connect again and go on.
TEST(SeveralServers, GoOnAfterTheDatabaseRestarts) {
  ASSERT_NE(records_cluster, nullptr);
  TempDir folder;
  Server first(kBoard, {}, folder.path());
  Server second(kBoard, {}, folder.path());
  Acknowledged acknowledged;
  std::atomic<bool> stop = false;
  std::vector<std::thread> clients;
  for (int client = 0; client < 4; ++client) {
    const std::uint16_t port = (client % 2 == 0 ? first : second).port();
    clients.emplace_back(
        [&, port, client] { run_client(port, "r" + std::to_string(client), stop, acknowledged); });
  }
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(records_cluster->restart());
  std::size_t created_before = 0;
  {
    const std::lock_guard guard(acknowledged.lock);
    created_before = acknowledged.created.size();
  }
  std::this_thread::sleep_for(milliseconds(300));
  stop = true;
  for (std::thread& client : clients) client.join();
  EXPECT_GT(acknowledged.created.size(), created_before) << "no row was stored after the restart";
  EXPECT_TRUE(first.process().is_running());
  EXPECT_TRUE(second.process().is_running());
  for (const Server* server : {&first, &second}) {
    const std::string title = "after " + std::to_string(server->port());
    const Answer answer = server->ask("POST", "/api/card", R"({"title":")" + title + "\"}");
    EXPECT_EQ(answer.status, "201 Created") << answer.body;
  }
  expect_all_kept(acknowledged, second);
}

// While the database is down, every route that needs it answers 503 with the reason, and the
// first request after it is back succeeds.
TEST(SeveralServers, ADatabaseThatIsDownIsAnsweredUnavailable) {
  ASSERT_NE(records_cluster, nullptr);
  Server server(kBoard);
  ASSERT_EQ(server.ask("POST", "/api/card", R"({"title":"kept"})").status, "201 Created");
  ASSERT_TRUE(records_cluster->stop());
  for (const auto& [method, path, body] :
       std::vector<std::array<std::string, 3>>{{"POST", "/api/card", R"({"title":"x"})"},
                                               {"GET", "/api/card", ""},
                                               {"GET", "/api/card?q=k", ""},
                                               {"GET", "/api/card/1", ""},
                                               {"PATCH", "/api/card/1", R"({"votes":1})"},
                                               {"DELETE", "/api/card/1", ""}}) {
    SCOPED_TRACE(method + " " + path);
    const Answer answer = server.ask(method, path, body);
    EXPECT_EQ(answer.status, "503 Service Unavailable");
    EXPECT_TRUE(answer.body.starts_with(
        R"({"error":"Database unavailable: connection to server at \"127.0.0.1\", port )"))
        << answer.body;
  }
  ASSERT_TRUE(records_cluster->start_again());
  EXPECT_EQ(server.ask("GET", "/api/card/1").body,
            R"({"ok":true,"data":{"id": 1, "title": "kept", "votes": 0}})");
}

}  // namespace
}  // namespace pellix::testing
