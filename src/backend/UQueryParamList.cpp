/*
 * Keeps query parameters in insertion order as raw pointers in params_. An owning list also holds
 * each one in owned_, so both vectors grow together, and the two Add overloads enforce the list's
 * ownership mode. Lookups compare upper-cased texts and return the last match. The JSON helpers
 * build the request object and read a reply's OutParams array. A CURSOR parameter's value is
 * turned into a table through TQueryParser.
 */
#include "backend/UQueryParamList.h"

#include "backend/UQueryParser.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <stdexcept>

namespace ostrel {

TableRef QueryParam::GetDataTable(MemTable* dataset) const {
  // Only the exact type text "CURSOR" qualifies; "cursor" yields an empty reference without
  // parsing.
  if (ParamType != "CURSOR" || ParamValue.empty()) return {};
  TQueryParser parser(dataset);
  return parser.ParseQuery(ParamValue);
}

QueryParamList::QueryParamList(bool ownsObjects) : owns_(ownsObjects) {}

QueryParamList::QueryParamList(std::vector<std::unique_ptr<QueryParam>> params) : owns_(true) {
  // Reserving both vectors up front means the push_backs in Add do not reallocate for these
  // parameters.
  params_.reserve(params.size());
  owned_.reserve(params.size());
  for (auto& p : params) Add(std::move(p));
}

QueryParamList::QueryParamList(std::unique_ptr<QueryParam> param) : owns_(true) { Add(std::move(param)); }

QueryParamList::QueryParamList(QueryParamList&& other) noexcept
    : params_(std::move(other.params_)), owned_(std::move(other.owned_)), owns_(other.owns_) {
  // Clearing the moved-from vectors leaves other empty but still valid; it keeps its ownership
  // flag.
  other.Clear();
}

QueryParamList& QueryParamList::operator=(QueryParamList&& other) noexcept {
  if (this != &other) {
    params_ = std::move(other.params_);
    owned_ = std::move(other.owned_);
    owns_ = other.owns_;
    other.Clear();
  }
  return *this;
}

QueryParamList::~QueryParamList() = default;

void QueryParamList::Add(std::unique_ptr<QueryParam> param) {
  if (!owns_) throw std::logic_error("QueryParamList: a list that does not own its parameters takes references");
  if (!param) throw std::logic_error("QueryParamList: null parameter");
  // Ownership is taken into owned_ first. If recording the pointer then fails, pop_back destroys
  // the object, so every owned parameter always appears in params_ as well.
  owned_.push_back(std::move(param));
  try {
    params_.push_back(owned_.back().get());
  } catch (...) {
    owned_.pop_back();
    throw;
  }
}

void QueryParamList::Add(QueryParam& param) {
  if (owns_) throw std::logic_error("QueryParamList: an owning list takes unique_ptr parameters");
  params_.push_back(&param);
}

void QueryParamList::Clear() {
  // For a list that does not own its parameters only the pointers are forgotten; the objects are
  // untouched.
  params_.clear();
  owned_.clear();
}

QueryParam* QueryParamList::GetParamByName(std::string_view paramName) const {
  QueryParam* result = nullptr;
  const std::string wanted = toUpper(paramName);
  // The whole list is scanned and the last match wins: with "id" then "ID" added, asking for "Id"
  // returns the second.
  for (QueryParam* p : params_)
    if (toUpper(p->ParamName) == wanted) result = p;
  return result;
}

QueryParam* QueryParamList::GetParamByType(std::string_view typeName) const {
  QueryParam* result = nullptr;
  const std::string wanted = toUpper(typeName);
  for (QueryParam* p : params_)
    if (toUpper(p->ParamType) == wanted) result = p;
  return result;
}

QueryParamList QueryParamList::GetCopy() const {
  QueryParamList copy(true);
  // Each parameter is copied by value, so the copy owns its parameters even when this list does
  // not.
  for (const QueryParam* p : params_) copy.Add(std::make_unique<QueryParam>(*p));
  return copy;
}

boost::json::object QueryParamList::ToJson() const {
  boost::json::object o;
  // ParamType is not sent; with two parameters named "A", the later value is the one in the
  // object.
  for (const QueryParam* p : params_) o[p->ParamName] = p->ParamValue;
  return o;
}

QueryParamList QueryParamList::FromJson(const boost::json::value& outParams) {
  QueryParamList list(true);
  list.AddFromJson(outParams);
  return list;
}

void QueryParamList::AddFromJson(const boost::json::value& outParams) {
  // The check comes before any Add, so FromJson on a non-array throws with nothing added.
  if (!outParams.is_array()) throw std::invalid_argument("\"OutParams\" is not an array");
  // A member read as text: a string's content, other values their JSON text, "null" nothing.
  auto text = [](const boost::json::object& o, std::string_view name) {
    const auto* v = o.if_contains(name);
    if (!v) return std::string();
    std::string s = jsonCellText(*v);
    // A JSON string whose content is "null" is emptied the same way as a JSON null.
    return s == "null" ? std::string() : s;
  };
  int index = 0;
  for (const auto& item : outParams.get_array()) {
    // Counted from 1, so the error names the first element as element 1.
    ++index;
    if (!item.is_object())
      throw std::invalid_argument("\"OutParams\" element " + std::to_string(index) + " is not an object");
    const auto& o = item.get_object();
    Add(std::make_unique<QueryParam>(text(o, "paramName"), text(o, "type"), text(o, "value")));
  }
}

}  // namespace ostrel
