// Which requests the analyzer answers at all.
//
// The analyzer shows any file on the machine, so only its own viewer may
// drive it: a request must name the server by its loopback address or
// "localhost" and its port in `Host` (a web page that rebinds its own name to
// 127.0.0.1 sends its own name there), and a request that can change what is
// open (any method but GET, HEAD and OPTIONS) must not come from a page of
// another origin.
#pragma once

#include <httplib.h>

namespace orvl::analyzer {

// True when `req`, received on `port`, may reach the routes.
bool RequestAllowed(const httplib::Request& req, int port);

}  // namespace orvl::analyzer
