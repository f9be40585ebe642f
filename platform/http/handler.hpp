#pragma once

#include <functional>

#include "platform/http/request.hpp"
#include "platform/http/response_writer.hpp"

namespace platform::http {

using Handler = std::function<void(ResponseWriter&, const Request&)>;
// Which handler answers a request (a router's choice), asked once per
// request; the handler it names lives as long as the resolver.
using Resolver = std::function<const Handler&(const Request&)>;

// Marks h as never blocking on the network or on another service (reading
// local files is allowed), so the server may run it on its event-loop
// threads. Handlers not marked are taken to block.
Handler nonBlocking(Handler h);
bool isNonBlocking(const Handler& h);

}  // namespace platform::http
