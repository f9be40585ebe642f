#pragma once

#include <string_view>

#include <mysql.h>

#include "platform/core/error.hpp"
#include "platform/sql/scan.hpp"

namespace platform::sql::detail {

// Calendar fields taken as UTC; the all-zero date is the zero DateTime.
core::Result<core::DateTime> fromMysqlTime(const MYSQL_TIME& t);

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or with ".ffffff", as the text protocol
// sends dates; read by the same rules as fromMysqlTime.
core::Result<core::DateTime> parseDateTime(std::string_view s);

}  // namespace platform::sql::detail
