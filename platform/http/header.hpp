#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// Header fields in arrival (or insertion) order; names compare without regard
// to case, as HTTP requires.
class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, or empty text.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;

  // Replaces every value of the field with one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);

  void reserve(size_t n) { fields_.reserve(n); }
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

bool equalFold(std::string_view a, std::string_view b);

}  // namespace platform::http
