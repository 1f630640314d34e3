// The OTLP JSON of runs and model calls: the GenAI attributes a call carries in each way it can
// end, prompts and answers only when asked for, and no key in any text.
#include "observe/otlp.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pellix {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;

// The same key goes into the prompt, into api_key, and later into an error text, so the tests can
// check that each occurrence becomes "[redacted]" and that the key appears nowhere in the body.
constexpr std::string_view kKey = "sk-otlp-unit-secret-77";
// The 123 ms fraction lets the JSON timestamps be checked to the digit: 1797162005 s plus 123 ms
// is "1797162005123000000".
const TraceClock::time_point kNoon =
    TraceClock::time_point(std::chrono::seconds(1797162005)) + milliseconds(123);

// A sent and answered call: status 200 after one attempt, with tokens, cost and content. The
// latency of 1.5 ms puts the end 1500000 ns after the start. handling is left at its default,
// which the next test expects to read as "sent".
ModelCallEvent sent_call() {
  ModelCallEvent call;
  call.run_id = "0af7651916cd43dd8448eb211c80319c";
  call.span_id = "b7ad6b7169203331";
  call.parent_id = "00f067aa0ba902b7";
  call.form = "summarize";
  call.agent = "helper";
  call.provider = "openai";
  call.model = "gpt-4o-mini";
  call.base_url = "https://api.openai.com";
  call.system_instruction = "Never: guess";
  call.prompt = "Summarize: tea " + std::string(kKey);
  call.answer = "Tea is a drink.";
  call.input_tokens = 12;
  call.output_tokens = 5;
  call.cost_usd = 0.0025;
  call.start = kNoon;
  call.latency = std::chrono::microseconds(1500);
  call.outcome = CallOutcome{200, 1};
  call.api_key = std::string(kKey);
  return call;
}

// Serialises a batch of this one span for the service "shop" and digs out
// resourceSpans[0].scopeSpans[0].spans[0]; with_content is off unless the caller asks for it.
Json only_span(const FinishedSpan& span, bool with_content = false) {
  const Json body = Json::parse(
      otlp_json(std::vector<FinishedSpan>{span}, OtlpOptions{"shop", with_content, {}}));
  return body["resourceSpans"][0]["scopeSpans"][0]["spans"][0];
}

// Each attribute's value object by key; a key twice would be a fault.
std::map<std::string, Json> attributes_of(const Json& span) {
  // The map is sorted by key, so comparing it with an expected map ignores the order of the
  // attributes. The check on emplace's bool reports a repeated key, where emplace alone would
  // silently keep the first value.
  std::map<std::string, Json> found;
  for (const Json& attribute : span["attributes"]) {
    EXPECT_TRUE(found.emplace(attribute["key"], attribute["value"]).second) << attribute;
  }
  return found;
}

TEST(OtlpTest, AModelCallIsAClientSpanWithTheGenAiAttributes) {
  const Json span = only_span(sent_call());
  // The name is the operation and the model. Kind 3 is CLIENT in the OTLP SpanKind enum, and
  // status code 0 is UNSET for a success. The end time is the start plus the latency: ...123000000
  // + 1500000 = ...124500000. Integers are strings under intValue, as OTLP JSON writes int64,
  // while the cost is a plain number. The port 443 comes from the https scheme, since the base URL
  // names no port.
  EXPECT_EQ(span["name"], "chat gpt-4o-mini");
  EXPECT_EQ(span["kind"], 3);
  EXPECT_EQ(span["traceId"], "0af7651916cd43dd8448eb211c80319c");
  EXPECT_EQ(span["parentSpanId"], "00f067aa0ba902b7");
  EXPECT_EQ(span["startTimeUnixNano"], "1797162005123000000");
  EXPECT_EQ(span["endTimeUnixNano"], "1797162005124500000");
  EXPECT_EQ(span["status"], Json::parse(R"({"code":0})"));
  const std::map<std::string, Json> expected = {
      {"gen_ai.operation.name", Json{{"stringValue", "chat"}}},
      {"gen_ai.provider.name", Json{{"stringValue", "openai"}}},
      {"gen_ai.request.model", Json{{"stringValue", "gpt-4o-mini"}}},
      {"gen_ai.agent.name", Json{{"stringValue", "helper"}}},
      {"gen_ai.usage.input_tokens", Json{{"intValue", "12"}}},
      {"gen_ai.usage.output_tokens", Json{{"intValue", "5"}}},
      {"server.address", Json{{"stringValue", "api.openai.com"}}},
      {"server.port", Json{{"intValue", "443"}}},
      {"http.response.status_code", Json{{"intValue", "200"}}},
      {"pellix.cost_usd", Json{{"doubleValue", 0.0025}}},
      {"pellix.form", Json{{"stringValue", "summarize"}}},
      {"pellix.handling", Json{{"stringValue", "sent"}}},
      {"pellix.attempts", Json{{"intValue", "1"}}},
  };
  EXPECT_EQ(attributes_of(span), expected);
}

// How a call ended decides its error type, its status and whether a server is named.
TEST(OtlpTest, ACallThatFailedSaysHowInItsStatusAndErrorType) {
  struct Case {
    std::string name;
    CallHandling handling;
    int http_status;
    std::string error_type;
    bool names_server;
  };
  // A 429 from the provider becomes the error type "429". A sent call with no HTTP status becomes
  // "_OTHER". A call refused before sending becomes "pellix.refused" and names no server, since
  // none was reached. Attempts are 3 when a status exists and 0 otherwise.
  const std::vector<Case> cases = {
      {"provider refused", CallHandling::Sent, 429, "429", true},
      {"no answer", CallHandling::Sent, 0, "_OTHER", true},
      {"over budget", CallHandling::Refused, 0, "pellix.refused", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ModelCallEvent call = sent_call();
    call.handling = test.handling;
    call.outcome = CallOutcome{test.http_status, test.http_status == 0 ? 0u : 3u};
    call.input_tokens.reset();
    call.output_tokens.reset();
    call.error = "API call failed with key " + std::string(kKey);
    const Json span = only_span(call, true);
    // Status code 2 is ERROR, and its message is the error text with the key redacted.
    EXPECT_EQ(span["status"]["code"], 2);
    EXPECT_EQ(span["status"]["message"], "API call failed with key [redacted]");
    const std::map<std::string, Json> attributes = attributes_of(span);
    EXPECT_EQ(attributes.at("error.type")["stringValue"], test.error_type);
    EXPECT_EQ(attributes.count("server.address"), test.names_server ? 1u : 0u);
    EXPECT_EQ(attributes.count("gen_ai.usage.input_tokens"), 0u);
    EXPECT_EQ(attributes.count("gen_ai.output.messages"), 0u);  // there was no answer
  }
}

// Without content none of the three content attributes appear. With content, each is a string that
// holds a JSON array of GenAI messages. The last check scans the whole body for the key, which
// covers the api_key field as well as the prompt.
TEST(OtlpTest, PromptAndAnswerGoOutOnlyWhenAskedForAndNeverWithTheKey) {
  const std::map<std::string, Json> plain = attributes_of(only_span(sent_call(), false));
  for (const char* key :
       {"gen_ai.system_instructions", "gen_ai.input.messages", "gen_ai.output.messages"}) {
    EXPECT_EQ(plain.count(key), 0u) << key;
  }
  const std::map<std::string, Json> with = attributes_of(only_span(sent_call(), true));
  EXPECT_EQ(with.at("gen_ai.system_instructions")["stringValue"],
            R"([{"type":"text","content":"Never: guess"}])");
  EXPECT_EQ(with.at("gen_ai.input.messages")["stringValue"],
            R"([{"role":"user","parts":[{"type":"text","content":"Summarize: tea [redacted]"}]}])");
  EXPECT_EQ(with.at("gen_ai.output.messages")["stringValue"],
            R"([{"role":"assistant","parts":[{"type":"text","content":"Tea is a drink."}]}])");
  EXPECT_EQ(
      otlp_json(std::vector<FinishedSpan>{sent_call()}, OtlpOptions{"shop", true, {}}).find(kKey),
      std::string::npos);
}

// An explicit port is used as given, and user info before "@" is dropped. A missing port defaults
// to 80 for http and 443 for https. An IPv6 host keeps its brackets.
TEST(OtlpTest, ServerAddressAndPortComeFromTheBaseUrl) {
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {"http://127.0.0.1:8080/v1", {"127.0.0.1", "8080"}},
      {"http://user:pw@gateway.local/openai", {"gateway.local", "80"}},
      {"https://[::1]:9443", {"[::1]", "9443"}},
      {"https://[::1]", {"[::1]", "443"}},
  };
  for (const auto& [url, expected] : cases) {
    ModelCallEvent call = sent_call();
    call.base_url = url;
    const std::map<std::string, Json> attributes = attributes_of(only_span(call));
    EXPECT_EQ(attributes.at("server.address")["stringValue"], expected.first) << url;
    EXPECT_EQ(attributes.at("server.port")["intValue"], expected.second) << url;
  }
}

// The run has an empty parent, so it is a root and parentSpanId is left out. Kind 1 is INTERNAL.
// Its end is 7 ms after kNoon, which gives ...130000000. Its error text "stopped" becomes status
// code 2 with that message. Both spans share one scope named "pellix", in the order given, and the
// service name with its space is passed through as written.
TEST(OtlpTest, ARunIsAnInternalSpanAndTheBatchNamesItsService) {
  RunEvent run{"0af7651916cd43dd8448eb211c80319c",
               "00f067aa0ba902b7",
               "",
               "flow",
               "triage",
               kNoon,
               kNoon + milliseconds(7),
               std::string("stopped")};
  const Json body = Json::parse(
      otlp_json(std::vector<FinishedSpan>{run, sent_call()}, OtlpOptions{"Tea shop", false, {}}));
  const Json& resource = body["resourceSpans"][0]["resource"];
  EXPECT_EQ(resource["attributes"][0],
            Json::parse(R"({"key":"service.name","value":{"stringValue":"Tea shop"}})"));
  const Json& scope = body["resourceSpans"][0]["scopeSpans"][0];
  EXPECT_EQ(scope["scope"]["name"], "pellix");
  ASSERT_EQ(scope["spans"].size(), 2u);
  const Json& span = scope["spans"][0];
  EXPECT_EQ(span["name"], "flow triage");
  EXPECT_EQ(span["kind"], 1);
  EXPECT_FALSE(span.contains("parentSpanId"));  // a root
  EXPECT_EQ(span["endTimeUnixNano"], "1797162005130000000");
  EXPECT_EQ(span["status"], Json::parse(R"({"code":2,"message":"stopped"})"));
}

// A provider's broken answer still goes out, as valid JSON with replacement characters.
TEST(OtlpTest, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  // 0xff can never appear in UTF-8, so it must come out as U+FFFD, whose UTF-8 bytes are EF BF BD,
  // and the body must still parse.
  ModelCallEvent call = sent_call();
  call.answer = "bad \xff byte";
  const std::string body =
      otlp_json(std::vector<FinishedSpan>{call}, OtlpOptions{"shop", true, {}});
  const Json span = Json::parse(body)["resourceSpans"][0]["scopeSpans"][0]["spans"][0];
  EXPECT_NE(attributes_of(span).at("gen_ai.output.messages")["stringValue"].get<std::string>().find(
                "bad \xEF\xBF\xBD byte"),
            std::string::npos);
}

// Texts are checked for characters to escape several bytes at a time: each such character, at
// each place in a text of a few words (and just past one), must still be escaped, so that the
// text reads back as it was.
TEST(OtlpTest, EveryCharacterToEscapeIsFoundWhereverItStands) {
  // Quote, backslash, newline, NUL and 0x1f must be escaped. 0x7f and a two-byte UTF-8 letter sit
  // in the same scan, and all seven must read back unchanged.
  const std::vector<std::string> to_escape = {"\"",   "\\",   "\n",      std::string(1, '\0'),
                                              "\x1f", "\x7f", "\xc3\xa9"};
  for (const std::string& character : to_escape) {
    for (std::size_t at = 0; at <= 17; ++at) {
      // There are always 17 letters around the character, so across the loop it stands at every
      // place from the first to the last.
      std::string name = std::string(at, 'a') + character + std::string(17 - at, 'b');
      const Json span = only_span(RunEvent{"0af7651916cd43dd8448eb211c80319c", "b7ad6b7169203331",
                                           "", "flow", name, kNoon, kNoon, std::nullopt});
      EXPECT_EQ(span["name"], "flow " + name) << "at " << at;
    }
  }
}

// An exporter writes each batch's body over the last one's memory: a body shorter than the one
// before it must hold nothing of it, and each must be what the same spans make alone.
TEST(OtlpTest, ABodyWrittenOverALongerOneHoldsOnlyItsOwnSpans) {
  // A 5000-character answer makes the first body far longer than the ones after it, so any
  // leftover bytes would break the comparison or the parse.
  ModelCallEvent long_call = sent_call();
  long_call.answer = std::string(5000, 'x');
  const RunEvent run{"0af7651916cd43dd8448eb211c80319c",
                     "00f067aa0ba902b7",
                     "",
                     "flow",
                     "triage",
                     kNoon,
                     kNoon,
                     std::nullopt};
  const OtlpOptions options{"shop", true, {}};
  // The empty third batch must still give a whole body with no spans, and the fourth reuses the
  // buffer after it.
  const std::vector<std::vector<FinishedSpan>> batches = {
      {long_call, run, long_call}, {run}, {}, {sent_call(), run}};
  // One OtlpBody is reused for every batch, each time calling start, then add for each span, then
  // finish. The result must equal otlp_json building the same batch from nothing.
  OtlpBody body;
  for (const std::vector<FinishedSpan>& batch : batches) {
    body.start(options.service_name);
    for (const FinishedSpan& span : batch) {
      std::visit([&](const auto& event) { body.add(event, options); }, span);
    }
    const std::string_view written = body.finish();
    EXPECT_EQ(written, otlp_json(batch, options)) << "a batch of " << batch.size();
    // The span count must equal the batch size, zero included, so no span from an earlier batch
    // can survive.
    EXPECT_EQ(Json::parse(written)["resourceSpans"][0]["scopeSpans"][0]["spans"].size(),
              batch.size());
  }
}

}  // namespace
}  // namespace pellix
