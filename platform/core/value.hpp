#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/datetime.hpp"
#include "platform/core/error.hpp"

namespace platform::core {

class Value;
class Record;

// Bytes kept apart from text: a database client may deliver either.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;
using Func = std::function<Result<Value>(std::span<const Value>)>;

// The untyped value shared by template data and untyped SQL binds/results.
// Lists, maps and functions are immutable and shared, so copies are cheap.
class Value {
 public:
  enum class Kind { Null, Bool, Int, Double, Text, Bytes, DateTime, List, Map, Func, Record };

  Value() = default;  // absent (NULL)
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(DateTime t) : v_(t) {}
  Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}
  Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}
  Value(Func f) : v_(std::make_shared<const Func>(std::move(f))) {}
  Value(std::shared_ptr<const Record> r);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }

  // Accessors return nullptr when the value is of another kind.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&v_); }
  const double* asDouble() const { return std::get_if<double>(&v_); }
  const std::string* asText() const { return std::get_if<std::string>(&v_); }
  const Bytes* asBytes() const { return std::get_if<Bytes>(&v_); }
  const DateTime* asDateTime() const { return std::get_if<DateTime>(&v_); }
  const List* asList() const;
  const Map* asMap() const;
  const Func* asFunc() const;
  const Record* asRecord() const;

  // Map or record lookup; nullptr when this is neither or the key is missing.
  const Value* find(std::string_view key) const;

  // Name of the kind, for error texts ("int64", "string", "bytes", "datetime", ...).
  std::string typeName() const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, DateTime,
               std::shared_ptr<const List>, std::shared_ptr<const Map>, std::shared_ptr<const Func>,
               std::shared_ptr<const Record>>
      v_;
};

// The field names of a family of records, fixed once and shared by all of
// them: a record holds its values alone, with no key or node of its own.
class RecordShape {
 public:
  explicit RecordShape(std::vector<std::string> names);
  const std::vector<std::string>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }
  // The position of `name`, or npos.
  std::size_t indexOf(std::string_view name) const;
  // Positions in the byte order of the names, for whoever lists a record
  // the way it lists a map.
  const std::vector<std::size_t>& sorted() const { return sorted_; }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::vector<std::string> names_;
  std::vector<std::size_t> sorted_;
};

// Template data read by field name like a map, built as one block of values
// in the order of its shape's names.
class Record {
 public:
  Record(std::shared_ptr<const RecordShape> shape, std::vector<Value> values)
      : shape_(std::move(shape)), values_(std::move(values)) {}
  const RecordShape& shape() const { return *shape_; }
  const std::vector<Value>& values() const { return values_; }
  const Value* find(std::string_view name) const {
    std::size_t i = shape_->indexOf(name);
    return i == RecordShape::npos ? nullptr : &values_[i];
  }
  bool operator==(const Record& o) const;

 private:
  std::shared_ptr<const RecordShape> shape_;
  std::vector<Value> values_;
};

}  // namespace platform::core
