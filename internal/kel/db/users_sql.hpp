#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "internal/kel/db/models.hpp"

namespace kel::db {

// The columns of users that the user reads return. archived may be NULL,
// which neither archived = 0 nor archived = 1 matches.
struct UserColumns {
  std::int32_t ID{};
  std::string Username;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  UsersType Type;
  bool Enabled{};
  Nullable<bool> Archived;

  static constexpr auto fields() {
    using R = UserColumns;
    return std::tuple{field("id", &R::ID),           field("username", &R::Username), field("first_name", &R::FirstName),
                      field("last_name", &R::LastName), field("email", &R::Email),       field("type", &R::Type),
                      field("enabled", &R::Enabled),  field("archived", &R::Archived)};
  }
};

struct GetAllUsersRow : UserColumns {};
struct GetUserRow : UserColumns {};
struct GetUserByUsernameRow : UserColumns {};

// A new user is always current: the statement sets archived to 0.
struct CreateUserParams {
  std::string Username;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  UsersType Type;
  bool Enabled{};

  static constexpr auto fields() {
    using R = CreateUserParams;
    return std::tuple{field("username", &R::Username), field("first_name", &R::FirstName),
                      field("last_name", &R::LastName), field("email", &R::Email),
                      field("type", &R::Type),          field("enabled", &R::Enabled)};
  }
};

// The columns of an insert, then the key; archived stays as it is.
struct UpdateUserParams : CreateUserParams {
  std::int32_t ID{};

  static constexpr auto fields() {
    return std::tuple_cat(CreateUserParams::fields(), std::tuple{field("id", &UpdateUserParams::ID)});
  }
};

}  // namespace kel::db
