/*
 * Holds the arguments of the attachment statements. Each struct's fields() pairs column names with
 * member pointers, so a new member also needs an entry there to be listed.
 */
#pragma once

#include <cstdint>
#include <string>

#include "internal/kel/db/models.hpp"
#include "internal/kel/db/paging.hpp"

namespace kel::db {

// No created, modified or archived: the statement takes those from the
// database clock and starts every attachment current.
struct CreateAttachmentParams {
  std::int32_t PrincipleID{};
  std::string Name;
  std::string Filename;
  std::string File;
  std::string Type;
  // Supplied by the caller; nothing here derives it from File or keeps the two in step. Being
  // 32-bit signed, it tops out at 2147483647.
  std::int32_t Size{};
  std::string Description;

  static constexpr auto fields() {
    using R = CreateAttachmentParams;
    return std::tuple{field("principle_id", &R::PrincipleID),
                      field("name", &R::Name),
                      field("filename", &R::Filename),
                      field("file", &R::File),
                      field("type", &R::Type),
                      field("size", &R::Size),
                      field("description", &R::Description)};
  }
};

struct UpdateAttachmentParams {
  std::string Name;
  std::string Description;
  std::int32_t ID{};

  static constexpr auto fields() {
    using R = UpdateAttachmentParams;
    // The id comes last, after the two columns that change.
    return std::tuple{field("name", &R::Name), field("description", &R::Description), field("id", &R::ID)};
  }
};

using ListAttachmentsParams = PageParams;
using ListArchivedAttachmentsParams = PageParams;

}  // namespace kel::db
