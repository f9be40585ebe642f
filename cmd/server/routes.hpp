#pragma once

#include <string>

#include "cmd/server/metrics.hpp"
#include "platform/http/router.hpp"

// Where the two served directories are on disk.
struct ServedDirs {
  std::string staticDir = "static";
  std::string pdfDir = "webroot/pdf";
};

// The service's route table: /go/static/ and /go/pdf/ from their
// directories, GET /go/quotes to quotesView, GET and HEAD /go/health to
// health, GET /go/metrics when there are metrics, a plain 404 for the rest.
// An empty handler leaves its route out. With metrics, every route's answers
// are counted there.
platform::http::Router buildRouter(platform::http::Handler quotesView, const ServedDirs& dirs = {},
                                   platform::http::Handler health = {}, Metrics* metrics = nullptr);
