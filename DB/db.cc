// Opening a model-layer database.
#include "DB/db.h"

namespace orvl::DB {

// Opens the engine database first, then wraps its handle; an engine failure returns before any
// model-layer handle exists.
util::Result<std::unique_ptr<DB>> Open(const std::string& path, core::OpenOptions options) {
  util::Result<std::unique_ptr<core::DB>> core = core::DB::Open(path, std::move(options));
  if (!core.ok()) return core.status().Wrap("orvl: open " + path);
  return std::make_unique<DB>(std::move(*core));
}

}  // namespace orvl::DB
