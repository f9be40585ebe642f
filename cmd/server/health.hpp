#pragma once

#include <chrono>
#include <functional>

#include "platform/core/context.hpp"
#include "platform/core/error.hpp"
#include "platform/http/handler.hpp"

// GET and HEAD /go/health, for load balancers and monitors: 200 "ok" when
// the database answers a ping within `limit`, else 503 with a plain-text
// reason. The reason names what failed, never a host, a user or a password,
// since anyone who can reach the port can read it.
platform::http::Handler healthCheck(std::function<platform::core::Status(const platform::core::Context&)> ping,
                                    std::chrono::milliseconds limit = std::chrono::seconds(1));
