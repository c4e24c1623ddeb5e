// Named input and output parameters of backend calls, and their JSON forms on the wire:
// requests carry {"name": "value", ...} as "params"; replies carry "OutParams" as
// [{"paramName": ..., "type": ..., "value": ...}, ...].
#pragma once

#include "platform/MemTable.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class QueryParam {
 public:
  QueryParam() = default;
  QueryParam(std::string name, std::string value) : ParamName(std::move(name)), ParamValue(std::move(value)) {}
  QueryParam(std::string name, std::string typeName, std::string value)
      : ParamName(std::move(name)), ParamValue(std::move(value)), ParamType(std::move(typeName)) {}

  const std::string& value() const { return ParamValue; }

  // For a "CURSOR" parameter (case matters) with a value: the result set as a table, filled
  // into `dataset` when given, else a new one the caller owns. Otherwise an empty reference and
  // nothing touched. Throws the conversion's errors on a malformed value.
  TableRef GetDataTable(MemTable* dataset = nullptr) const;

  std::string ParamName;
  std::string ParamValue;  // empty when the backend sent no value or null
  std::string ParamType;   // empty for input parameters
};

class QueryParamList {
 public:
  explicit QueryParamList(bool ownsObjects);
  explicit QueryParamList(std::vector<std::unique_ptr<QueryParam>> params);  // owning
  explicit QueryParamList(std::unique_ptr<QueryParam> param);                // owning
  QueryParamList(QueryParamList&& other) noexcept;
  QueryParamList& operator=(QueryParamList&& other) noexcept;
  QueryParamList(const QueryParamList&) = delete;
  QueryParamList& operator=(const QueryParamList&) = delete;
  ~QueryParamList();

  bool ownsObjects() const { return owns_; }
  int count() const { return static_cast<int>(params_.size()); }
  int getcount() const { return count(); }
  const std::vector<QueryParam*>& Params() const { return params_; }
  QueryParam& operator[](int index) const { return *params_.at(static_cast<std::size_t>(index)); }

  // Appends at the end; duplicates are allowed. An owning list takes a unique_ptr, a list that
  // does not own its parameters a reference (std::logic_error otherwise).
  void Add(std::unique_ptr<QueryParam> param);
  void Add(QueryParam& param);
  // Removes every parameter, destroying them when the list owns them.
  void Clear();

  // The last parameter whose name (type) equals the given text after full Unicode
  // upper-casing; nullptr when none does.
  QueryParam* GetParamByName(std::string_view paramName) const;
  QueryParam* GetParamByType(std::string_view typeName) const;

  // A new owning list of copies, in order.
  QueryParamList GetCopy() const;

  // The request form: one member per parameter, later duplicates replacing earlier ones.
  boost::json::object ToJson() const;
  // An owning list from a reply's "OutParams" array. Throws std::invalid_argument when it is
  // not an array of objects.
  static QueryParamList FromJson(const boost::json::value& outParams);
  // Appends the parameters of an "OutParams" array to this owning list, in order; throws
  // std::invalid_argument at the first element that is not an object (earlier ones stay).
  void AddFromJson(const boost::json::value& outParams);

 private:
  std::vector<QueryParam*> params_;                 // in order, owned or not
  std::vector<std::unique_ptr<QueryParam>> owned_;  // an owning list's parameters
  bool owns_;
};

}  // namespace ostrel
