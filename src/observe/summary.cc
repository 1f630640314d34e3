// The trace summary. Lines are read one at a time and only what the summary prints is kept
// (a latency per answered call, the five slowest and five costliest calls), so a trace of
// millions of calls is summarised in little memory.
#include "observe/summary.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "base/unicode.h"

namespace pellix {
namespace {

// The width the notable-call lines are fitted to; prompts are also cut to a head of four times
// this many bytes before they are fitted.
constexpr std::size_t kWidth = 80;
// The name column of the group tables, after a two-space indent; the title is padded to this plus
// 7, so "calls" in `kColumns` ends at column 42, over the right edge of the ten-wide count column
// (2 + 30 + 10).
constexpr std::size_t kNameColumns = 30;
constexpr std::size_t kListed = 5;
constexpr std::string_view kSeparator = " \u00b7 ";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kNoValue = "-";
constexpr std::string_view kNoCalls = "No model calls in ";
constexpr std::string_view kHeading = "Trace ";
constexpr std::string_view kByFlow = "By flow";
constexpr std::string_view kByModel = "By model";
constexpr std::string_view kColumns = "calls      cost    median       p95  failed\n";
constexpr std::string_view kSlowest = "Slowest calls\n";
constexpr std::string_view kCostliest = "Most expensive calls\n";
constexpr std::string_view kFailures = "Failures by status\n";
constexpr std::string_view kRefused = "refused";
constexpr std::string_view kNoAnswer = "no answer";

using Json = nlohmann::json;

// Yields "" when the member is missing or not a string, so callers cannot tell an absent field
// from an empty one.
std::string text_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

// Yields 0.0 when the member is missing or not a number, so an event without cost or latency adds
// nothing.
double number_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number()) return 0.0;
  return found->get<double>();
}

// The text on one line: every run of white space (new lines included) becomes one space.
std::string one_line(std::string_view text) {
  // `in_space` only turns true once something is written, so leading white space is dropped; a
  // space is only added before the next visible character, so trailing white space is dropped too:
  // "  a \n b " gives "a b".
  std::string out;
  bool in_space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v') {
      in_space = !out.empty();
      continue;
    }
    if (in_space) out += ' ';
    in_space = false;
    out += c;
  }
  return out;
}

// At most the first `bytes` bytes of the text, never ending inside a character.
std::string_view head_of(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// The text cut to `columns` terminal columns, ending in an ellipsis when it was cut.
std::string within(std::string_view text, std::size_t columns) {
  if (display_width(text) <= columns) return std::string(text);
  // One column is left for the ellipsis, which takes a single column.
  std::string out(head_within_columns(text, columns - 1));
  out += kEllipsis;
  return out;
}

std::string padded_right(std::string text, std::size_t columns) {
  const std::size_t width = display_width(text);
  if (width < columns) text.append(columns - width, ' ');
  return text;
}

std::string padded_left(std::string_view text, std::size_t columns) {
  const std::size_t width = display_width(text);
  std::string out;
  if (width < columns) out.append(columns - width, ' ');
  out += text;
  return out;
}

// "812 ms" under a second, "2.31 s" under a minute, "75 s" beyond.
std::string duration(double milliseconds) {
  std::string out;
  // The limits sit at the rounding points: 999.7 ms would print as "1000 ms", so it shows as "1.00
  // s"; 59995 ms would print as "60.00 s", so it shows as "60 s".
  if (milliseconds < 999.5) {
    append_fixed_decimal(out, milliseconds, 0);
    out += " ms";
  } else if (milliseconds < 59995.0) {
    append_fixed_decimal(out, milliseconds / 1000.0, 2);
    out += " s";
  } else {
    append_fixed_decimal(out, milliseconds / 1000.0, 0);
    out += " s";
  }
  return out;
}

std::string dollars(double amount, int decimals) {
  std::string out = "$";
  append_fixed_decimal(out, amount, decimals);
  return out;
}

// The value at `fraction` of the sorted latencies by the nearest-rank method.
double percentile(const std::vector<double>& sorted, double fraction) {
  // Rank is ceil(fraction × n), at least 1. With ten latencies, p95 takes ceil(9.5) = 10, the
  // largest, and the median ceil(5) = 5, the fifth. `sorted` must not be empty.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

std::string count_text(std::uint64_t count, std::string_view one, std::string_view many) {
  std::string out;
  append_unsigned(out, count);
  out += ' ';
  out += count == 1 ? one : many;
  return out;
}

template <typename Groups>
void render_groups(std::string& out, std::string_view title, const Groups& groups) {
  // Each row is two spaces, a 30-column name, then counts, cost, median and p95 right-aligned in
  // 10 columns each and failures in 8, matching the widths in `kColumns`.
  out += '\n';
  out += padded_right(std::string(title), kNameColumns + 2 + 5);
  out += kColumns;
  for (const auto& [name, group] : groups) {
    out += "  ";
    out += padded_right(within(name, kNameColumns), kNameColumns);
    std::string calls;
    append_unsigned(calls, group.calls);
    out += padded_left(calls, 10);
    out += padded_left(dollars(group.cost, 4), 10);
    // Latencies are only kept for calls that were sent, so a group made only of pretended,
    // replayed or refused calls shows "-" for both.
    if (group.latencies.empty()) {
      out += padded_left(kNoValue, 10);
      out += padded_left(kNoValue, 10);
    } else {
      // Copied because `render` is const; the group keeps its latencies in arrival order.
      std::vector<double> sorted = group.latencies;
      std::sort(sorted.begin(), sorted.end());
      out += padded_left(duration(percentile(sorted, 0.5)), 10);
      out += padded_left(duration(percentile(sorted, 0.95)), 10);
    }
    std::string failed;
    append_unsigned(failed, group.failed);
    out += padded_left(failed, 8);
    out += '\n';
  }
}

}  // namespace

void TraceSummary::add_line(std::string_view line) {
  // Blank lines are passed over without counting as skipped.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  // With exceptions off, a line that is not JSON parses to a discarded value, which is not an
  // object and so is counted as skipped.
  const Json event = Json::parse(line, nullptr, false);
  if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) {
    ++skipped_;
    return;
  }
  const std::string kind = event["event"].get<std::string>();
  const std::string status = text_member(event, "status");
  // Runs are counted by distinct run id over every kind of event, model calls included.
  if (const std::string run = text_member(event, "run"); !run.empty()) runs_.insert(run);
  if (kind != "model_call") {
    const auto parent = event.find("parent");
    // Only runs without a parent, or with a null one, count as failed runs; failures of nested
    // runs are not counted.
    const bool outermost = parent == event.end() || parent->is_null();
    if (status == "error" && outermost) ++failed_runs_;
    return;
  }

  const std::string handling = text_member(event, "handling");
  const bool failed = status == "error";
  const double cost = number_member(event, "cost_usd");
  const double latency = number_member(event, "latency_ms");
  ++calls_;
  cost_ += cost;
  if (handling == "pretended") ++pretended_;
  if (handling == "replayed") ++replayed_;
  if (handling == "refused") ++refused_;
  if (failed) ++failed_;

  const std::string flow = text_member(event, "flow");
  const std::string model = text_member(event, "model");
  const std::string provider = text_member(event, "provider");
  // Each call is counted in two groups: its flow (or "-" without one) and "provider/model", or the
  // model alone when there is no provider.
  for (Group* group : {&by_flow_[flow.empty() ? std::string(kNoValue) : flow],
                       &by_model_[provider.empty() ? model : provider + "/" + model]}) {
    ++group->calls;
    group->cost += cost;
    if (failed) ++group->failed;
    if (handling == "sent") group->latencies.push_back(latency);
  }

  // A failure is keyed "refused" first, then "HTTP <status>" when the event holds an integer
  // status, else "no answer".
  if (failed) {
    std::string key;
    if (handling == "refused") {
      key = kRefused;
    } else if (const auto http = event.find("http_status");
               http != event.end() && http->is_number_integer()) {
      key = "HTTP ";
      append_unsigned(key, http->get<std::uint64_t>());
    } else {
      key = kNoAnswer;
    }
    Failure& failure = failures_[key];
    // True only for the first failure under a key, so each key keeps the error text of its first
    // failure.
    if (failure.count++ == 0) failure.first_error = one_line(text_member(event, "error"));
  }

  // Calls that were neither sent nor cost anything are not candidates; unsent ones get a latency
  // of 0, which `keep_notable` never puts in the slowest list.
  if (handling == "sent" || cost > 0.0) {
    Notable call;
    call.latency_ms = handling == "sent" ? latency : 0.0;
    call.cost = cost;
    call.where = flow;
    call.where += kSeparator;
    call.where += text_member(event, "form");
    call.where += kSeparator;
    call.where += model;
    // Only the head of the prompt is ever shown; keeping the rest would hold the whole trace.
    call.prompt = within(one_line(head_of(text_member(event, "prompt"), 4 * kWidth)), kWidth);
    keep_notable(std::move(call));
  }
}

void TraceSummary::keep_notable(Notable call) {
  // Inserts before the first kept call with a strictly smaller value, so each list stays in
  // descending order and ties keep the earlier call first. A full list of five whose values are
  // all at least the candidate's leaves `at` at the end, and the candidate is dropped.
  const auto keep = [](std::vector<Notable>& list, const Notable& candidate, auto value) {
    if (value(candidate) <= 0.0) return;
    const auto at = std::find_if(list.begin(), list.end(), [&](const Notable& kept) {
      return value(candidate) > value(kept);
    });
    if (at == list.end() && list.size() >= kListed) return;
    list.insert(at, candidate);
    if (list.size() > kListed) list.pop_back();
  };
  keep(slowest_, call, [](const Notable& n) { return n.latency_ms; });
  keep(costliest_, call, [](const Notable& n) { return n.cost; });
}

std::string TraceSummary::render(std::string_view path) const {
  std::string out;
  // Without calls only one line is printed, such as "No model calls in t.jsonl (2 runs).".
  if (calls_ == 0) {
    out += kNoCalls;
    out += path;
    if (!runs_.empty()) {
      out += " (";
      out += count_text(runs_.size(), "run", "runs");
      out += ')';
    }
    out += ".\n";
    return out;
  }

  out += kHeading;
  out += path;
  out += "\n  ";
  out += count_text(runs_.size(), "run", "runs");
  out += kSeparator;
  out += count_text(calls_, "model call", "model calls");
  std::vector<std::string> kinds;
  // Only the kinds that occurred are listed, after the call count, as "12 model calls (3 replayed,
  // 1 refused)".
  if (pretended_ > 0) kinds.push_back(count_text(pretended_, "pretended", "pretended"));
  if (replayed_ > 0) kinds.push_back(count_text(replayed_, "replayed", "replayed"));
  if (refused_ > 0) kinds.push_back(count_text(refused_, "refused", "refused"));
  if (!kinds.empty()) {
    out += " (";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (i > 0) out += ", ";
      out += kinds[i];
    }
    out += ')';
  }
  out += kSeparator;
  out += dollars(cost_, 4);
  out += kSeparator;
  out += count_text(failed_, "failed call", "failed calls");
  if (failed_runs_ > 0) {
    out += kSeparator;
    out += count_text(failed_runs_, "failed run", "failed runs");
  }
  out += '\n';

  render_groups(out, kByFlow, by_flow_);
  render_groups(out, kByModel, by_model_);

  // The value column is 11 wide after a two-space lead; the place and the prompt get the rest of
  // the 80 columns, the prompt two fewer for its quotes.
  const std::size_t indent = 13;
  const auto render_calls = [&](std::string_view title, const std::vector<Notable>& list,
                                auto value_text) {
    if (list.empty()) return;
    out += '\n';
    out += title;
    for (const Notable& call : list) {
      out += "  ";
      out += padded_right(value_text(call), indent - 2);
      out += within(call.where, kWidth - indent);
      out += '\n';
      if (call.prompt.empty()) continue;
      out.append(indent, ' ');
      out += '"';
      out += within(call.prompt, kWidth - indent - 2);
      out += "\"\n";
    }
  };
  render_calls(kSlowest, slowest_, [](const Notable& call) { return duration(call.latency_ms); });
  render_calls(kCostliest, costliest_, [](const Notable& call) { return dollars(call.cost, 6); });

  if (!failures_.empty()) {
    out += '\n';
    out += kFailures;
    // Two spaces, an 11-column key and a 6-column count, then two more spaces, use 21 columns, so
    // the first error is cut to the remaining `kWidth - 21`.
    for (const auto& [status, failure] : failures_) {
      out += "  ";
      out += padded_right(status, 11);
      std::string count;
      append_unsigned(count, failure.count);
      out += padded_left(count, 6);
      if (!failure.first_error.empty()) {
        out += "  ";
        out += within(failure.first_error, kWidth - 21);
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace pellix
