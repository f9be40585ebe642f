#pragma once

#include <cstddef>

namespace platform::http {

// Raises the process's soft open-file limit to its hard limit (a systemd
// service starts at 1024 whatever the unit's hard limit) and returns the
// soft limit in force afterwards.
size_t raiseOpenFileLimit();

// How many client connections a server keeps at once under an open-file
// limit: the limit less a reserve for what else the process opens. Each
// worker may hold a database connection and a file of its own at once; the
// fixed part covers the listener, the event loops, the hang-up watcher, the
// pool's idle connections, mail and the log.
size_t connectionCap(size_t openFileLimit, size_t workers);

}  // namespace platform::http
