#pragma once

#include "platform/http/router.hpp"

// The service's route table: /go/static/ and /go/pdf/ from their
// directories, GET /go/quotes to quotesView, a plain 404 for the rest.
platform::http::Router buildRouter(platform::http::Handler quotesView);
