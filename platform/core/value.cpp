/*
 * Gives access to, looks up and compares the shared containers behind a Value. Lists, maps and
 * records compare by content, recursing through Value's own operator==. A Record pairs its values
 * with the names in a RecordShape by position, so its lookups and comparisons go through the
 * shape.
 */
#include "platform/core/value.hpp"

#include <algorithm>

namespace platform::core {

// The pointer refers to storage shared by copies of this Value and stays good only while one of
// them holds it.
const List* Value::asList() const {
  auto p = std::get_if<std::shared_ptr<const List>>(&v_);
  return p ? p->get() : nullptr;
}

const Map* Value::asMap() const {
  auto p = std::get_if<std::shared_ptr<const Map>>(&v_);
  return p ? p->get() : nullptr;
}

const Func* Value::asFunc() const {
  auto p = std::get_if<std::shared_ptr<const Func>>(&v_);
  return p ? p->get() : nullptr;
}

Value::Value(std::shared_ptr<const Record> r) : v_(std::move(r)) {}

const Record* Value::asRecord() const {
  auto p = std::get_if<std::shared_ptr<const Record>>(&v_);
  return p ? p->get() : nullptr;
}

// A key whose value is Null still gives a non-null pointer, so callers can tell it from a missing
// key.
const Value* Value::find(std::string_view key) const {
  const Map* m = asMap();
  if (m == nullptr) {
    const Record* r = asRecord();
    return r != nullptr ? r->find(key) : nullptr;
  }
  auto it = m->find(key);
  return it == m->end() ? nullptr : &it->second;
}

std::string Value::typeName() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int64";
    case Kind::Double: return "float64";
    case Kind::Text: return "string";
    case Kind::Bytes: return "bytes";
    case Kind::DateTime: return "datetime";
    case Kind::List: return "list";
    case Kind::Map: return "map";
    case Kind::Func: return "func";
    case Kind::Record: return "record";
  }
  return "unknown";
}

bool Value::operator==(const Value& other) const {
  // Kinds are not converted: the Int 1 differs from the Double 1.0.
  if (kind() != other.kind()) return false;
  switch (kind()) {
    // The variant's own comparison would compare the shared pointers, making equal lists built
    // separately differ.
    case Kind::List: return *asList() == *other.asList();
    case Kind::Map: return *asMap() == *other.asMap();
    // Functions have no comparable content, so only copies sharing one function object are equal.
    case Kind::Func: return asFunc() == other.asFunc();
    case Kind::Record: return *asRecord() == *other.asRecord();
    default: return v_ == other.v_;
  }
}

RecordShape::RecordShape(std::vector<std::string> names) : names_(std::move(names)) {
  for (std::size_t i = 0; i < names_.size(); ++i) sorted_.push_back(i);
  // Sorts positions, not names, because record values follow the original order. Names b, a, c
  // give 1, 0, 2.
  std::sort(sorted_.begin(), sorted_.end(), [this](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
}

std::size_t RecordShape::indexOf(std::string_view name) const {
  // A handful of names: a scan that mostly compares lengths beats a tree.
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i].size() == name.size() && names_[i] == name) return i;
  }
  return npos;
}

bool Record::operator==(const Record& o) const {
  if (shape_->size() != o.shape_->size()) return false;
  for (std::size_t i = 0; i < shape_->size(); ++i) {
    // Fields are matched by name, so {a: 1, b: 2} equals {b: 2, a: 1} even though the shapes order
    // them differently.
    const Value* other = o.find(shape_->names()[i]);
    if (other == nullptr || !(*other == values_[i])) return false;
  }
  return true;
}

}  // namespace platform::core
