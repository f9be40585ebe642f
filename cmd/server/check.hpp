#pragma once

// `kel-backoffice --check`: prints the settings (secrets masked), then tries
// each outside dependency as the service would use it and prints "ok" or the
// error a real run would get: the database and the four quote lists, the page
// and mail templates, and the mail relay up to the first message. Sends no
// mail and writes nothing. Returns 0 when every check passes, else 1.
int checkSetup();
