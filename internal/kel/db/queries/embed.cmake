# Turns one statement file into a header holding its text as one constant, so
# the build carries the .sql file byte for byte and C++ finds each statement
# in it by name (statements.hpp). Run as
#   cmake -DIN=queries/enquiries.sql -DOUT=.../enquiries.sql.hpp -P embed.cmake
# The constant takes the file's name in lowerCamelCase (line_items: lineItems).
cmake_minimum_required(VERSION 3.25)

file(READ "${IN}" text)
set(delimiter "kelsql")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN}: contains )${delimiter}\", which would end the embedded text early")
endif()

get_filename_component(family "${IN}" NAME_WE)
set(name "${family}")
foreach(letter a b c d e f g h i j k l m n o p q r s t u v w x y z)
  string(TOUPPER "${letter}" upper)
  string(REPLACE "_${letter}" "${upper}" name "${name}")
endforeach()

file(WRITE "${OUT}.tmp" "// Made from queries/${family}.sql by embed.cmake at build time: edit that file.
#pragma once

namespace kel::db::queries {

inline constexpr char ${name}[] = R\"${delimiter}(${text})${delimiter}\";

}  // namespace kel::db::queries
")
# An unchanged file keeps its time stamp, so nothing that includes it rebuilds.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
