#include "platform/core/value.hpp"

namespace platform::core {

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

const Value* Value::find(std::string_view key) const {
  const Map* m = asMap();
  if (m == nullptr) return nullptr;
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
  }
  return "unknown";
}

bool Value::operator==(const Value& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::List: return *asList() == *other.asList();
    case Kind::Map: return *asMap() == *other.asMap();
    case Kind::Func: return asFunc() == other.asFunc();
    default: return v_ == other.v_;
  }
}

}  // namespace platform::core
