#pragma once
// Discord's OpenAPI description of the REST API, and a validator of the part
// of JSON Schema it uses: type (one or a list), properties, required,
// additionalProperties, maxLength/minLength, pattern, minimum/maximum, enum,
// const, items, maxItems/minItems, $ref, oneOf/anyOf/allOf and nullable.
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  std::vector<std::string> Validate(const boost::json::value& value, const boost::json::value& schema) const;
  // Problems of a whole request: path and query parameters, and the body.
  std::vector<std::string> ValidateRequest(const Operation& op, const std::string& path,
                                           const std::map<std::string, std::string>& query,
                                           const std::optional<boost::json::value>& body) const;

  // Problems of an answer: a status the operation declares (or its 4XX or
  // default), and a body valid against that answer's schema. Fields the
  // schema does not name are allowed in answers: Discord adds fields before
  // its description does.
  std::vector<std::string> ValidateResponse(const Operation& op, int status,
                                            const std::optional<boost::json::value>& body) const;

  const boost::json::value* Resolve(const boost::json::value& schema) const;

 private:
  void Check(const boost::json::value& value, const boost::json::value& schema, const std::string& at,
             std::vector<std::string>& problems, int depth, bool unknown_fields_allowed = false) const;

  boost::json::value document_;
};

// Where Discord's description is known to disagree with what Discord
// sends, the stand-in answers as Discord does. True when an answer's problem
// text (as ValidateResponse words it, after its method, path and status) is
// one of those:
// - a 50035 answer's field errors carry string codes ("BASE_TYPE_REQUIRED"),
//   where the description types an error's code as an integer;
// - default_member_permissions is a decimal string, which some of the
//   description's shapes type as an integer;
// - the callback resource of a deferral is {type: 5}, as Discord documents the
//   resource object; the description lists only the message, update and
//   activity resources.
bool KnownSchemaDisagreement(std::string_view problem);

}  // namespace halcy::testing
