// What the OTEL_ variables ask for, and the message for each value that cannot be used.
#include "observe/export_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pellix {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// Looks each name up with a heterogeneous find, which the std::less<> comparator allows, so a
// string_view is compared without building a std::string. A name not in the map answers nullopt,
// so a test states only the variables it sets and every other one reads as unset.
Result<std::optional<ExportSettings>> settings_for(const Variables& variables) {
  return export_settings([&](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
}

// Each of the four sets must parse without error yet yield no settings: no variables at all, an
// endpoint set to the empty string, headers with no endpoint, and a usable endpoint with
// OTEL_SDK_DISABLED written in upper case.
TEST(ExportSettingsTest, NothingIsExportedUnlessAnEndpointIsSet) {
  for (const Variables& variables :
       {Variables{}, Variables{{"OTEL_EXPORTER_OTLP_ENDPOINT", ""}},
        Variables{{"OTEL_EXPORTER_OTLP_HEADERS", "a=b"}},
        Variables{{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:4318"},
                  {"OTEL_SDK_DISABLED", "TRUE"}}}) {
    const auto settings = settings_for(variables);
    // The outer Result must hold a value, so a missing or empty endpoint is not an error and only
    // the inner optional is empty; the streamed error message is evaluated only if this assertion
    // fails.
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    EXPECT_FALSE(settings->has_value());
  }
}

// The base endpoint gets "/v1/traces" appended, and a trailing slash is not doubled (".../otel/"
// becomes ".../otel/v1/traces"). Header entries are split on commas, trimmed around names and
// values, and an empty last entry is skipped. Percent escapes are decoded after splitting, so
// "%2C" gives a comma inside the value "2,3" rather than a new entry. The content switch takes
// "True" but not "yes", and the protocol "http/protobuf" is accepted.
TEST(ExportSettingsTest, TheTracesUrlHeadersAndContentSwitchAreRead) {
  struct Case {
    Variables variables;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    bool with_content;
  };
  const std::vector<Case> cases = {
      {{{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://localhost:4318"}},
       "http://localhost:4318/v1/traces",
       {},
       false},
      {{{"OTEL_EXPORTER_OTLP_ENDPOINT", "https://cloud.langfuse.com/api/public/otel/"},
        {"OTEL_EXPORTER_OTLP_HEADERS", "Authorization=Basic%20cGs6c2s=, x-team = ai ,"},
        {"OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "True"}},
       "https://cloud.langfuse.com/api/public/otel/v1/traces",
       {{"Authorization", "Basic cGs6c2s="}, {"x-team", "ai"}},
       true},
      // The traces endpoint is used as it stands, and its headers come after the shared ones.
      {{{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://ignored:4318"},
        {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://collector:4318/custom"},
        {"OTEL_EXPORTER_OTLP_HEADERS", "a=1"},
        {"OTEL_EXPORTER_OTLP_TRACES_HEADERS", "b=2%2C3"},
        {"OTEL_EXPORTER_OTLP_PROTOCOL", "http/protobuf"},
        {"OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "yes"}},
       "http://collector:4318/custom",
       {{"a", "1"}, {"b", "2,3"}},
       false},
  };
  // Headers are compared as an ordered vector, so the third case also pins the shared
  // OTEL_EXPORTER_OTLP_HEADERS entries before the traces-only ones.
  for (const Case& test : cases) {
    const auto settings = settings_for(test.variables);
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    ASSERT_TRUE(settings->has_value());
    EXPECT_EQ((*settings)->url, test.url);
    EXPECT_EQ((*settings)->headers, test.headers);
    EXPECT_EQ((*settings)->with_content, test.with_content);
  }
}

// The service name is kept as written, and the timeout is read as whole milliseconds: "2500" gives
// 2500 ms.
TEST(ExportSettingsTest, ServiceNameAndTimeoutAreTaken) {
  const auto settings = settings_for({{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://localhost:4318"},
                                      {"OTEL_SERVICE_NAME", "checkout"},
                                      {"OTEL_EXPORTER_OTLP_TIMEOUT", "2500"}});
  ASSERT_TRUE(settings.has_value() && settings->has_value());
  EXPECT_EQ((*settings)->service_name, "checkout");
  EXPECT_EQ((*settings)->timeout, std::chrono::milliseconds(2500));
}

// With no batch variables set, the defaults are a 1000 ms delay, a queue of 16384 and a batch of
// 4096. In the last case a queue of 100 with the default batch of 4096 brings the batch limit down
// to 100.
TEST(ExportSettingsTest, TheBatchProcessorVariablesShapeTheBatches) {
  struct Case {
    Variables variables;
    std::chrono::milliseconds delay;
    std::size_t queue_limit;
    std::size_t batch_limit;
  };
  const std::vector<Case> cases = {
      {{}, std::chrono::milliseconds(1000), 16384, 4096},
      {{{"OTEL_BSP_SCHEDULE_DELAY", "200"},
        {"OTEL_BSP_MAX_QUEUE_SIZE", "2048"},
        {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "512"}},
       std::chrono::milliseconds(200),
       2048,
       512},
      // A batch never holds more than may wait.
      {{{"OTEL_BSP_MAX_QUEUE_SIZE", "100"}}, std::chrono::milliseconds(1000), 100, 100},
  };
  for (const Case& test : cases) {
    // Adds an endpoint, because without one nothing is exported and there would be no settings to
    // check. No case sets the endpoint itself, so emplace always inserts it here.
    Variables variables = test.variables;
    variables.emplace("OTEL_EXPORTER_OTLP_ENDPOINT", "http://localhost:4318");
    const auto settings = settings_for(variables);
    ASSERT_TRUE(settings.has_value() && settings->has_value()) << settings.error().message;
    EXPECT_EQ((*settings)->delay, test.delay);
    EXPECT_EQ((*settings)->queue_limit, test.queue_limit);
    EXPECT_EQ((*settings)->batch_limit, test.batch_limit);
  }
}

// With no sampler the ratio is 1.0, and always_off gives 0. A parentbased_ prefix gives the same
// ratio as the plain name. traceidratio reads OTEL_TRACES_SAMPLER_ARG, where "0" is allowed; with
// the argument unset the ratio is 1.0. EXPECT_EQ compares the doubles exactly, so "0.25" must
// parse to exactly the literal 0.25.
TEST(ExportSettingsTest, TheSamplerGivesTheShareOfTracesSent) {
  const std::vector<std::pair<Variables, double>> cases = {
      {{}, 1.0},
      {{{"OTEL_TRACES_SAMPLER", "always_off"}}, 0.0},
      {{{"OTEL_TRACES_SAMPLER", "parentbased_always_on"}}, 1.0},
      {{{"OTEL_TRACES_SAMPLER", "traceidratio"}, {"OTEL_TRACES_SAMPLER_ARG", "0.25"}}, 0.25},
      {{{"OTEL_TRACES_SAMPLER", "parentbased_traceidratio"}, {"OTEL_TRACES_SAMPLER_ARG", "0"}},
       0.0},
      {{{"OTEL_TRACES_SAMPLER", "traceidratio"}}, 1.0},
  };
  for (const auto& [sampler, ratio] : cases) {
    Variables variables = sampler;
    variables.emplace("OTEL_EXPORTER_OTLP_ENDPOINT", "http://localhost:4318");
    const auto settings = settings_for(variables);
    ASSERT_TRUE(settings.has_value() && settings->has_value()) << settings.error().message;
    EXPECT_EQ((*settings)->sample_ratio, ratio);
  }
}

// Every case must fail, and its message must match to the character. URLs, the sampler, ratios and
// numbers are quoted back. Header errors give only the entry's place, counted from 1, such as
// entry 2 when "%0A" decodes to a line break. The numeric cases reject a unit suffix ("10s"), a
// minus sign, a batch size of zero and an eleven-digit queue size.
TEST(ExportSettingsTest, AValueThatCannotBeUsedIsNamedWithWhatItMustBe) {
  const std::string endpoint = "OTEL_EXPORTER_OTLP_ENDPOINT";
  const std::vector<std::pair<Variables, std::string>> cases = {
      {{{endpoint, "localhost:4318"}},
       "OTEL_EXPORTER_OTLP_ENDPOINT must be an http:// or https:// URL, not \"localhost:4318\""},
      {{{"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "grpc://c:4317"}},
       "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT must be an http:// or https:// URL, not "
       "\"grpc://c:4317\""},
      // A header value is often a key: the message names the entry by its place only.
      {{{endpoint, "http://c:4318"}, {"OTEL_EXPORTER_OTLP_HEADERS", "Authorization Basic s3cret"}},
       "OTEL_EXPORTER_OTLP_HEADERS must be name=value pairs separated by commas (values "
       "percent-encoded); entry 1 has no name before ="},
      {{{endpoint, "http://c:4318"}, {"OTEL_EXPORTER_OTLP_HEADERS", "a=1,b=%0As3cret"}},
       "OTEL_EXPORTER_OTLP_HEADERS must be name=value pairs separated by commas (values "
       "percent-encoded); entry 2 has a line break in its value"},
      {{{endpoint, "http://c:4318"}, {"OTEL_EXPORTER_OTLP_TRACES_HEADERS", "a=100%"}},
       "OTEL_EXPORTER_OTLP_TRACES_HEADERS must be name=value pairs separated by commas (values "
       "percent-encoded); entry 1 has a % that is not followed by two hex digits"},
      {{{endpoint, "http://c:4317"}, {"OTEL_EXPORTER_OTLP_PROTOCOL", "grpc"}},
       "OTEL_EXPORTER_OTLP_PROTOCOL is grpc, which this tool does not send: set it to http/json "
       "and the endpoint to the receiver's OTLP/HTTP port (4318 by default)"},
      {{{endpoint, "http://c:4318"}, {"OTEL_TRACES_SAMPLER", "jaeger_remote"}},
       "OTEL_TRACES_SAMPLER must be always_on, always_off or traceidratio (each may start with "
       "parentbased_), not \"jaeger_remote\""},
      {{{endpoint, "http://c:4318"},
        {"OTEL_TRACES_SAMPLER", "traceidratio"},
        {"OTEL_TRACES_SAMPLER_ARG", "10%"}},
       "OTEL_TRACES_SAMPLER_ARG must be a number from 0 to 1, not \"10%\""},
      {{{endpoint, "http://c:4318"}, {"OTEL_EXPORTER_OTLP_TIMEOUT", "10s"}},
       "OTEL_EXPORTER_OTLP_TIMEOUT must be a whole number of milliseconds, not \"10s\""},
      {{{endpoint, "http://c:4318"}, {"OTEL_BSP_SCHEDULE_DELAY", "-5"}},
       "OTEL_BSP_SCHEDULE_DELAY must be a whole number of milliseconds, not \"-5\""},
      {{{endpoint, "http://c:4318"}, {"OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "0"}},
       "OTEL_BSP_MAX_EXPORT_BATCH_SIZE must be a whole number of spans, not \"0\""},
      {{{endpoint, "http://c:4318"}, {"OTEL_BSP_MAX_QUEUE_SIZE", "99999999999"}},
       "OTEL_BSP_MAX_QUEUE_SIZE must be a whole number of spans, not \"99999999999\""},
  };
  for (const auto& [variables, message] : cases) {
    const auto settings = settings_for(variables);
    // Streams the expected message, so a case that parses when it should not can be told apart
    // from the others.
    ASSERT_FALSE(settings.has_value()) << message;
    EXPECT_EQ(settings.error().message, message);
  }
}

}  // namespace
}  // namespace pellix
