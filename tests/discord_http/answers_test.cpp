// Every answer the stand-in sent during the test run, checked against
// Discord's OpenAPI description. The stand-in records its answers when
// HALCY_STANDIN_ANSWER_LOG names a folder (scripts/test sets it for the whole
// run); this test runs after every test that uses the run's database, which
// takes in every end-to-end test.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "tests/discord_http/openapi_schema.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;

// Answers of 500 and above come only from faults a test injects (Discord
// failing); the description declares none of them.
bool InjectedFailure(int status) { return status >= 500; }

std::optional<OpenApiSchema> LoadSchema() {
  for (const char* path : {HALCY_DISCORD_OPENAPI, HALCY_DISCORD_OPENAPI_WORKTREE}) {
    if (auto schema = OpenApiSchema::Load(path)) return schema;
  }
  return std::nullopt;
}

std::string WithoutIndices(const std::string& problem) {
  static const std::regex index(R"(\[[0-9]+\])");
  return std::regex_replace(problem, index, "[]");
}

TEST(StandinAnswers, EveryRecordedAnswerMatchesTheSchema) {
  const char* folder = std::getenv("HALCY_STANDIN_ANSWER_LOG");
  if (folder == nullptr || !std::filesystem::is_directory(folder)) {
    GTEST_SKIP() << "no answers recorded (HALCY_STANDIN_ANSWER_LOG is set by scripts/test)";
  }
  auto schema = LoadSchema();
  if (!schema) GTEST_SKIP() << "Discord's openapi.json is not present";

  // problem -> (count, one example answer)
  std::map<std::string, std::pair<int, std::string>> problems;
  int answers = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(file.path());
    std::string line;
    while (std::getline(in, line)) {
      boost::system::error_code ec;
      const json::value record = json::parse(line, ec);
      if (ec || !record.is_object()) continue;  // a line cut by a killed test
      const auto& r = record.as_object();
      std::string method(r.at("method").as_string());
      for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string path(r.at("path").as_string());
      const int status = static_cast<int>(r.at("status").to_number<std::int64_t>());
      const std::string body_text(r.at("body").as_string());
      ++answers;
      if (InjectedFailure(status)) continue;
      const auto op = schema->Find(method, path);
      if (!op) continue;  // requests Discord has no operation for are the request checks' business
      std::optional<json::value> body;
      if (!body_text.empty()) {
        body = json::parse(body_text, ec);
        if (ec) {
          problems[method + " " + op->path_template + ": body is not JSON"].first++;
          continue;
        }
      }
      for (const auto& problem : schema->ValidateResponse(*op, status, body)) {
        const std::string key =
            method + " " + op->path_template + " " + std::to_string(status) + " " + WithoutIndices(problem);
        if (KnownSchemaDisagreement(key)) continue;
        auto& [count, example] = problems[key];
        if (count++ == 0) example = body_text.substr(0, 600);
      }
    }
  }
  RecordProperty("answers", answers);
  for (const auto& [problem, seen] : problems) {
    ADD_FAILURE() << problem << " (" << seen.first << " times), e.g. " << seen.second;
  }
}

}  // namespace
}  // namespace halcy::testing
