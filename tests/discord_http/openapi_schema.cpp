/*
 * Loads an OpenAPI document and checks requests and answers against it, collecting mismatches as
 * lines of text. Load keeps the parsed document, and Find turns a method and path into an
 * Operation whose pointers reach into that document, so the schema object must outlive it.
 * ValidateRequest and ValidateResponse take that Operation, pick the schemas that apply and hand
 * them to Check, a recursion that appends to the caller's problem list. An empty list means the
 * value passed.
 */
#include "tests/discord_http/openapi_schema.hpp"

#include <fstream>
#include <regex>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace halcy::testing {
namespace {

namespace json = boost::json;

// Empty parts are dropped, so "/users/@me" and "users/@me/" both give {"users", "@me"}, and "/"
// gives an empty list.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx). The emoji F0 9F 98 80 counts
// once, for F0, because string limits are in characters, not bytes. The text must be valid UTF-8
// for the count to mean characters.
std::size_t CodePoints(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool HasType(const json::value& value, std::string_view type) {
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_bool();
  if (type == "string") return value.is_string();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "number") return value.is_number();
  // A double without a fraction is an integer too: 5.0 passes, 5.5 does not.
  if (type == "integer") {
    return value.is_int64() || value.is_uint64() ||
           (value.is_double() && value.get_double() == static_cast<double>(static_cast<long long>(value.get_double())));
  }
  return false;
}

// Bringing both sides to double lets a signed, unsigned or floating value be compared with a limit
// stored as another kind. It throws when v is not a number.
double AsDouble(const json::value& v) { return v.to_number<double>(); }

}  // namespace

// Text that is not JSON, or whose root is not an object, also gives nullopt, since Find looks up
// "paths" on the root.
std::optional<OpenApiSchema> OpenApiSchema::Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  OpenApiSchema schema;
  schema.document_ = json::parse(text.str(), ec);
  if (ec || !schema.document_.is_object()) return std::nullopt;
  return schema;
}

// Follows a chain of references and returns a pointer either into document_ or to the argument
// itself when that holds no $ref, so the argument must outlive the result. Null means a reference
// that leaves this document or leads nowhere. The limit of 32 hops ends a cycle of references.
const json::value* OpenApiSchema::Resolve(const json::value& schema) const {
  const json::value* at = &schema;
  for (int hops = 0; hops < 32 && at->is_object(); ++hops) {
    const auto* ref = at->as_object().if_contains("$ref");
    if (ref == nullptr) return at;
    std::string pointer(ref->as_string());
    if (!pointer.starts_with("#")) return nullptr;
    boost::system::error_code ec;
    // Without its "#", "#/components/schemas/X" is the JSON Pointer "/components/schemas/X".
    at = document_.find_pointer(pointer.substr(1), ec);
    if (ec || at == nullptr) return nullptr;
  }
  return at;
}

// Takes the fitting template with the most literal segments. If both "/users/{id}" and
// "/users/@me" are declared, the path "/users/@me" fits the first with one literal and the second
// with two, so the second wins in whichever order they come. On a tie the earlier one stays.
std::optional<OpenApiSchema::Operation> OpenApiSchema::Find(const std::string& lower_method,
                                                            const std::string& path) const {
  const auto have = Segments(path);
  std::optional<Operation> best;
  // Starts below zero so that a template made of placeholders alone, with 0 literals, can still be
  // chosen.
  int best_literals = -1;
  for (const auto& [key, item] : document_.at("paths").as_object()) {
    const auto want = Segments(std::string(key));
    if (want.size() != have.size()) continue;
    int literals = 0;
    bool fits = true;
    for (std::size_t i = 0; i < want.size() && fits; ++i) {
      // A placeholder takes any text and earns no literal. Calling front() is defined because
      // Segments yields no empty strings.
      if (want[i].front() == '{') continue;
      if (want[i] != have[i]) fits = false;
      ++literals;
    }
    if (!fits || literals <= best_literals) continue;
    // The method is looked up before best changes, so a more literal template that lacks it does
    // not displace a looser one that has it.
    const auto* operation = item.as_object().if_contains(lower_method);
    if (operation == nullptr) continue;
    best = Operation{std::string(key), &operation->as_object(), &item.as_object()};
    best_literals = literals;
  }
  return best;
}

// Starts at the path "$" and leaves unknown fields disallowed, the strict setting that request
// bodies get.
std::vector<std::string> OpenApiSchema::Validate(const json::value& value, const json::value& schema) const {
  std::vector<std::string> problems;
  Check(value, schema, "$", problems, 0);
  return problems;
}

// Here at is the path of value for the messages, such as "$.embeds[0].title". Failures add up
// across keywords, except that an accepted null or a wrong type ends the check of this value.
void OpenApiSchema::Check(const json::value& value, const json::value& schema_value, const std::string& at,
                          std::vector<std::string>& problems, int depth, bool unknown_fields_allowed) const {
  // Depth grows with each nested schema, also where allOf, anyOf or oneOf stay on the same value,
  // so a schema that refers to itself still ends. Nothing is reported below level 64.
  if (depth > 64) return;
  const json::value* resolved = Resolve(schema_value);
  if (resolved == nullptr) {
    problems.push_back(at + ": unresolvable $ref");
    return;
  }
  if (!resolved->is_object()) return;
  const auto& schema = resolved->as_object();
  const auto fail = [&](const std::string& what) { problems.push_back(at + ": " + what); };

  // This must come before the type check, which would refuse null for {"type": "string",
  // "nullable": true}. A type list such as ["string", "null"] needs no such exit.
  if (const auto* nullable = schema.if_contains("nullable");
      nullable && nullable->is_bool() && nullable->get_bool() && value.is_null()) {
    return;
  }
  if (const auto* type = schema.if_contains("type")) {
    bool matches = false;
    if (type->is_string()) {
      matches = HasType(value, type->as_string());
    } else if (type->is_array()) {
      for (const auto& t : type->as_array()) matches = matches || HasType(value, t.as_string());
    }
    if (!matches) {
      fail("expected type " + json::serialize(*type) + ", got " + json::serialize(value));
      return;
    }
  }
  if (const auto* c = schema.if_contains("const"); c && *c != value) {
    fail("expected " + json::serialize(*c));
  }
  if (const auto* e = schema.if_contains("enum")) {
    const auto& options = e->as_array();
    if (std::find(options.begin(), options.end(), value) == options.end()) fail("not in enum");
  }
  if (value.is_string()) {
    // The length is taken once in characters and serves both limits, which are inclusive.
    const auto length = CodePoints(value.as_string());
    if (const auto* max = schema.if_contains("maxLength"); max && length > max->to_number<std::size_t>()) {
      fail("longer than " + json::serialize(*max));
    }
    if (const auto* min = schema.if_contains("minLength"); min && length < min->to_number<std::size_t>()) {
      fail("shorter than " + json::serialize(*min));
    }
    if (const auto* pattern = schema.if_contains("pattern")) {
      // The search is unanchored, so "[0-9]+" accepts "a1" and a pattern needs ^ and $ to cover
      // the whole string.
      if (!std::regex_search(std::string(value.as_string()), std::regex(std::string(pattern->as_string())))) {
        fail("does not match " + std::string(pattern->as_string()));
      }
    }
  }
  if (value.is_number()) {
    if (const auto* max = schema.if_contains("maximum"); max && AsDouble(value) > AsDouble(*max)) fail("above maximum");
    if (const auto* min = schema.if_contains("minimum"); min && AsDouble(value) < AsDouble(*min)) fail("below minimum");
  }
  if (value.is_array()) {
    const auto& array = value.as_array();
    if (const auto* max = schema.if_contains("maxItems"); max && array.size() > max->to_number<std::size_t>())
      fail("too many items");
    if (const auto* min = schema.if_contains("minItems"); min && array.size() < min->to_number<std::size_t>())
      fail("too few items");
    if (const auto* items = schema.if_contains("items")) {
      for (std::size_t i = 0; i < array.size(); ++i) {
        Check(array[i], *items, at + "[" + std::to_string(i) + "]", problems, depth + 1, unknown_fields_allowed);
      }
    }
  }
  if (value.is_object()) {
    const auto& object = value.as_object();
    const json::object* properties = nullptr;
    if (const auto* p = schema.if_contains("properties")) properties = &p->as_object();
    if (const auto* required = schema.if_contains("required")) {
      for (const auto& key : required->as_array()) {
        if (!object.contains(key.as_string())) fail("missing required " + std::string(key.as_string()));
      }
    }
    // For each field a declared property goes first, then additionalProperties, as false or as a
    // schema for the field. What is left counts as unknown only if the schema lists properties at
    // all; a bare object type takes any field.
    const auto* additional = schema.if_contains("additionalProperties");
    for (const auto& [key, member] : object) {
      const std::string where = at + "." + std::string(key);
      if (properties != nullptr && properties->contains(key)) {
        Check(member, properties->at(key), where, problems, depth + 1, unknown_fields_allowed);
      } else if (additional != nullptr && additional->is_bool() && !additional->get_bool()) {
        problems.push_back(where + ": not allowed");
      } else if (additional != nullptr && additional->is_object()) {
        Check(member, *additional, where, problems, depth + 1, unknown_fields_allowed);
      } else if (properties != nullptr && !unknown_fields_allowed) {
        // Discord ignores unknown fields, but the client sending one is a mistake.
        problems.push_back(where + ": not a field of this request");
      }
    }
  }
  if (const auto* all = schema.if_contains("allOf")) {
    for (const auto& part : all->as_array()) Check(value, part, at, problems, depth + 1, unknown_fields_allowed);
  }
  // Each option writes to a list of its own, so the failures of options that do not fit stay out
  // of problems. An option matches when its list stays empty.
  const auto count_matches = [&](const json::array& options) {
    int matches = 0;
    for (const auto& option : options) {
      std::vector<std::string> inner;
      Check(value, option, at, inner, depth + 1, unknown_fields_allowed);
      if (inner.empty()) ++matches;
    }
    return matches;
  };
  if (const auto* any = schema.if_contains("anyOf"); any && count_matches(any->as_array()) == 0) {
    fail("matches none of anyOf");
  }
  if (const auto* one = schema.if_contains("oneOf")) {
    const int matches = count_matches(one->as_array());
    // KnownSchemaDisagreement searches for this wording, so the two must change together.
    if (matches != 1) fail("matches " + std::to_string(matches) + " of oneOf, not exactly one");
  }
}

// The path must have as many segments as op.path_template, because its segments are read by the
// template's index; an Operation from Find for the same path has that. The body is nullopt when
// none was sent, which differs from a body holding JSON null.
std::vector<std::string> OpenApiSchema::ValidateRequest(const Operation& op, const std::string& path,
                                                        const std::map<std::string, std::string>& query,
                                                        const std::optional<json::value>& body) const {
  std::vector<std::string> problems;
  std::vector<const json::object*> parameters;
  // OpenAPI lets a path item declare parameters shared by its methods, so both lists count.
  for (const auto* owner : {op.path_item, op.operation}) {
    if (const auto* list = owner->if_contains("parameters")) {
      for (const auto& p : list->as_array()) {
        if (const auto* r = Resolve(p)) parameters.push_back(&r->as_object());
      }
    }
  }
  const auto want = Segments(op.path_template);
  const auto have = Segments(path);
  // A parameter's text as the JSON value its schema asks for.
  const auto typed = [&](const json::object& parameter, const std::string& text) -> json::value {
    const json::value* schema = Resolve(parameter.at("schema"));
    const json::value* type = schema && schema->is_object() ? schema->as_object().if_contains("type") : nullptr;
    const std::string kind = type && type->is_string() ? std::string(type->as_string()) : "string";
    if (kind == "integer") {
      try {
        // Text without a leading number, or out of range, makes stoll throw. It then stays a
        // string, and Validate reports the wrong type.
        return json::value(std::stoll(text));
      } catch (...) {
        return json::value(text);
      }
    }
    if (kind == "boolean") return json::value(text == "true" || text == "True" || text == "1");
    return json::value(text);
  };
  for (const auto* parameter : parameters) {
    const std::string name(parameter->at("name").as_string());
    const std::string in(parameter->at("in").as_string());
    std::optional<std::string> text;
    if (in == "path") {
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "{" + name + "}") text = have[i];
      }
    } else if (in == "query") {
      if (auto it = query.find(name); it != query.end()) text = it->second;
    } else {
      continue;
    }
    const auto* required = parameter->if_contains("required");
    if (!text) {
      if (required && required->as_bool()) problems.push_back("missing " + in + " parameter " + name);
      continue;
    }
    for (auto& p : Validate(typed(*parameter, *text), parameter->at("schema"))) {
      problems.push_back(in + " parameter " + name + " " + p);
    }
  }
  // The place is compared as well as the name, since a path parameter of the same name does not
  // declare a query one.
  for (const auto& [name, value] : query) {
    const bool declared = std::any_of(parameters.begin(), parameters.end(), [&](const auto* p) {
      return p->at("name").as_string() == name && p->at("in").as_string() == "query";
    });
    if (!declared) problems.push_back("undeclared query parameter " + name);
  }
  const auto* request_body = op.operation->if_contains("requestBody");
  if (request_body == nullptr) {
    if (body) problems.push_back("a body where the operation takes none");
    return problems;
  }
  const auto& rb = Resolve(*request_body)->as_object();
  if (!body) {
    if (const auto* r = rb.if_contains("required"); r && r->as_bool()) problems.push_back("missing required body");
    return problems;
  }
  const auto* content = rb.at("content").as_object().if_contains("application/json");
  if (content == nullptr) {
    problems.push_back("the operation takes no JSON body");
    return problems;
  }
  for (auto& p : Validate(*body, content->as_object().at("schema"))) problems.push_back("body " + p);
  return problems;
}

// Looks for the exact status first, then its class, then "default": for 404 the keys are "404",
// "4XX" (404 / 100 = 4) and "default".
std::vector<std::string> OpenApiSchema::ValidateResponse(const Operation& op, int status,
                                                         const std::optional<json::value>& body) const {
  std::vector<std::string> problems;
  const auto* responses = op.operation->if_contains("responses");
  if (responses == nullptr || !responses->is_object()) return {"the operation declares no answers"};
  const auto& declared = responses->as_object();
  const json::value* answer = declared.if_contains(std::to_string(status));
  if (answer == nullptr) answer = declared.if_contains(std::to_string(status / 100) + "XX");
  if (answer == nullptr) answer = declared.if_contains("default");
  if (answer == nullptr) return {"status " + std::to_string(status) + " is not an answer of this operation"};
  const json::value* resolved = Resolve(*answer);
  if (resolved == nullptr || !resolved->is_object()) return {"unresolvable answer"};
  const auto* content = resolved->as_object().if_contains("content");
  const json::value* schema = nullptr;
  if (content != nullptr && content->is_object()) {
    if (const auto* json_content = content->as_object().if_contains("application/json")) {
      schema = json_content->as_object().if_contains("schema");
    }
  }
  if (schema == nullptr) {
    if (body) problems.push_back("a body where the answer has none");
    return problems;
  }
  if (!body) {
    problems.push_back("no body where the answer has one");
    return problems;
  }
  // Calls Check directly because Validate cannot pass on the leave for unknown fields. The flag
  // also reaches anyOf and oneOf, where an extra field then rules out an option only if
  // additionalProperties does.
  Check(*body, *schema, "$", problems, 0, true);
  return problems;
}

// A plain substring search, so "$.errors" covers whatever lies beneath that field and
// ".default_member_permissions" fits at any depth. The callback entry needs the caller to put path
// and status before the problem.
bool KnownSchemaDisagreement(std::string_view problem) {
  constexpr std::string_view kKnown[] = {
      "$.errors",
      ".default_member_permissions",
      "/callback 200 $.resource: matches 0 of oneOf",
  };
  for (std::string_view known : kKnown) {
    if (problem.find(known) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace halcy::testing
