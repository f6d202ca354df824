#pragma once
// The local API answers only the page it serves: requests must name our own host and port, and
// a browser page of another site cannot drive it (no cross-site form posts, no DNS rebinding).

#include <string>

#include <httplib.h>

namespace app {

inline constexpr const char* kForbiddenText =
    "Richiesta non consentita: solo la pagina locale di Korvane può usare questo indirizzo.";

// True when the request may be served: Host is 127.0.0.1:<port> or localhost:<port>; Origin,
// when present, is http://127.0.0.1:<port> or http://localhost:<port>; Sec-Fetch-Site, when
// present, is not "cross-site" or "same-site"; none of the three appears twice.
bool IsLocalRequestAllowed(const httplib::Request& req, int port);

// The headers the check above reads; the server hands them over as sent.
inline constexpr const char* kGuardedHeaders[] = {"Host", "Origin", "Sec-Fetch-Site"};

}  // namespace app
