// What a trace file says at a glance: the model calls it holds, their cost and latency per
// flow and per model, the slowest and the most expensive prompts, and the failures by status.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pellix {

class TraceSummary {
 public:
  // Takes one line of a trace. A line that is not a trace event (a line cut short by a full
  // disk, text from elsewhere) is counted and otherwise ignored.
  void add_line(std::string_view line);

  // The summary as terminal lines of at most 80 columns; `path` names the trace in its heading.
  std::string render(std::string_view path) const;

  // How many lines were not trace events.
  std::uint64_t skipped_lines() const { return skipped_; }

 private:
  // The calls of one flow or one model.
  struct Group {
    std::uint64_t calls = 0;
    std::uint64_t failed = 0;
    double cost = 0.0;
    std::vector<double> latencies;  // milliseconds, of the calls a provider answered
  };
  // A call kept for the lists of the slowest and the most expensive.
  struct Notable {
    double latency_ms = 0.0;
    double cost = 0.0;
    std::string where;   // "flow · form · model"
    std::string prompt;  // the head of the prompt, on one line
  };
  // Failed calls of one status.
  struct Failure {
    std::uint64_t count = 0;
    std::string first_error;
  };

  void keep_notable(Notable call);

  std::uint64_t calls_ = 0;
  std::uint64_t pretended_ = 0;
  std::uint64_t replayed_ = 0;
  std::uint64_t refused_ = 0;
  std::uint64_t failed_ = 0;
  std::uint64_t failed_runs_ = 0;
  std::uint64_t skipped_ = 0;
  double cost_ = 0.0;
  std::unordered_set<std::string> runs_;
  std::map<std::string, Group, std::less<>> by_flow_;
  std::map<std::string, Group, std::less<>> by_model_;
  std::map<std::string, Failure, std::less<>> failures_;
  std::vector<Notable> slowest_;
  std::vector<Notable> costliest_;
};

}  // namespace pellix
