#pragma once
// Discord's OpenAPI description of the REST API, and a validator of the part
// of JSON Schema it uses: type (one or a list), properties, required,
// additionalProperties, maxLength/minLength, pattern, minimum/maximum, enum,
// const, items, maxItems/minItems, $ref, oneOf/anyOf/allOf and nullable.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace halcy::testing {

class OpenApiSchema {
 public:
  // None when the file is absent or unreadable.
  static std::optional<OpenApiSchema> Load(const std::string& path);

  struct Operation {
    std::string path_template;
    const boost::json::object* operation = nullptr;
    const boost::json::object* path_item = nullptr;
  };
  // The operation for a method ("get") and a path below the API prefix.
  std::optional<Operation> Find(const std::string& lower_method, const std::string& path) const;

  // Problems of value against schema; empty when it validates.
  std::vector<std::string> Validate(const boost::json::value& value,
                                    const boost::json::value& schema) const;
  // Problems of a whole request: path and query parameters, and the body.
  std::vector<std::string> ValidateRequest(const Operation& op, const std::string& path,
                                           const std::map<std::string, std::string>& query,
                                           const std::optional<boost::json::value>& body) const;

  const boost::json::value* Resolve(const boost::json::value& schema) const;

 private:
  void Check(const boost::json::value& value, const boost::json::value& schema,
             const std::string& at, std::vector<std::string>& problems, int depth) const;

  boost::json::value document_;
};

}  // namespace halcy::testing
